// Watches on GTK's loop for the modules above (the single-instance
// receiver): GLib sources on the default context, which is the one
// gtk_main() iterates.
#include <glib-unix.h>
#include <glib.h>

#include "desktop/gtk/gtk_internal.hpp"

namespace nerova::desktop::gtk {

namespace {

using Callback = std::function<void()>;

// Holds a reference so the source can be destroyed whether or not it is
// still attached. GLib keeps the callback data alive until a running
// dispatch has returned, so a callback may destroy its own source.
class GlibSource final : public LoopSource {
 public:
  GlibSource(GSource* source, GSourceFunc function, Callback callback) : m_source(source) {
    g_source_set_callback(m_source, function, new Callback(std::move(callback)), free_callback);
    g_source_attach(m_source, nullptr);
  }
  ~GlibSource() override {
    g_source_destroy(m_source);
    g_source_unref(m_source);
  }
  GlibSource(const GlibSource&) = delete;
  GlibSource& operator=(const GlibSource&) = delete;

 private:
  static void free_callback(gpointer data) { delete static_cast<Callback*>(data); }

  GSource* m_source;
};

void call(gpointer data) noexcept {
  // No exception may cross into GLib; a hand-off that throws is dropped.
  try {
    (*static_cast<Callback*>(data))();
  } catch (...) {
  }
}

gboolean on_fd(gint, GIOCondition, gpointer data) {
  call(data);
  return G_SOURCE_CONTINUE;
}

gboolean on_timeout(gpointer data) {
  call(data);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<LoopSource> GtkBackend::watch_readable(int fd, Callback ready) {
  const auto condition = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
  // GUnixFDSourceFunc has an extra fd and condition parameter.
  return std::make_unique<GlibSource>(
      g_unix_fd_source_new(fd, condition),
      reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_fd)), std::move(ready));
}

std::unique_ptr<LoopSource> GtkBackend::after(std::chrono::milliseconds delay, Callback fire) {
  return std::make_unique<GlibSource>(g_timeout_source_new(static_cast<guint>(delay.count())),
                                      on_timeout, std::move(fire));
}

}  // namespace nerova::desktop::gtk
