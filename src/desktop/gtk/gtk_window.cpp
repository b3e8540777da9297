// Top-level windows: creation, sizes, close, restore and focus.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "base/diagnostics.hpp"
#include "desktop/gtk/gtk_internal.hpp"

namespace nerova::desktop::gtk {
namespace {

constexpr double MAX_PIXELS = 100000;

int to_pixels(double logical) {
  // GTK measures in logical (application) pixels already; the display's
  // scale factor is applied underneath.
  if (!std::isfinite(logical) || logical < 1) return 1;
  return static_cast<int>(std::lround(std::min(logical, MAX_PIXELS)));
}

std::unexpected<Error> window_not_found(WindowId id) {
  return fail(DesktopError::WindowNotFound, "no window with id " + std::to_string(id));
}

NativeWindow& record_of(gpointer data) {
  return *static_cast<NativeWindow*>(data);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  guarded("delete-event", [data] {
    NativeWindow& window = record_of(data);
    if (BackendListener* listener = window.backend->listener()) {
      listener->on_close_requested(window.id);
    }
  });
  return FALSE;  // nothing holds a window back: it is destroyed next
}

void on_destroy(GtkWidget*, gpointer data) noexcept {
  guarded("destroy", [data] {
    NativeWindow& window = record_of(data);
    disconnect_window(window);
    window.window = nullptr;
    window.web_view = nullptr;
    window.content = nullptr;
    GtkBackend& backend = *window.backend;
    backend.retire(window.id);
    if (BackendListener* listener = backend.listener()) listener->on_window_destroyed(window.id);
  });
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  guarded("focus-in-event", [data] {
    NativeWindow& window = record_of(data);
    if (BackendListener* listener = window.backend->listener()) {
      listener->on_window_event(window.id, WindowEventKind::Focused);
    }
  });
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept {
  guarded("configure-event", [event, data] {
    NativeWindow& window = record_of(data);
    if (event->width == window.width && event->height == window.height) return;
    window.width = event->width;
    window.height = event->height;
    if (BackendListener* listener = window.backend->listener()) {
      listener->on_window_event(window.id, WindowEventKind::Resized);
    }
  });
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) noexcept {
  guarded("map-event", [] { diag::step("window mapped"); });
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
  NativeWindow& window = record_of(data);
  window.iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!window.iconified) window.restoring = false;
  return FALSE;
}

int natural_height(GtkWidget* widget) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height(widget, &minimum, &natural);
  return natural;
}

// The X server time a startup notification id ends with ("…_TIME<n>"): the
// time of the user's action that started the launch.
std::optional<guint32> startup_id_time(std::string_view id) {
  const std::size_t at = id.rfind("_TIME");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(at + 5);
  guint32 time = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return time;
}

bool is_iconified(const NativeWindow& window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.window));
  if (surface == nullptr) return window.iconified;
  return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

}  // namespace

void disconnect_window(NativeWindow& window) {
  if (window.window != nullptr) g_signal_handlers_disconnect_by_data(window.window, &window);
  if (window.web_view != nullptr) g_signal_handlers_disconnect_by_data(window.web_view, &window);
  if (window.content != nullptr) g_signal_handlers_disconnect_by_data(window.content, &window);
}

Result<WindowId> GtkBackend::create_window(const WindowOptions& options) {
  if (!m_started) {
    return fail(DesktopError::WindowCreation, "the window shell has not started");
  }
  auto record = std::make_unique<NativeWindow>();
  NativeWindow& window = *record;
  window.backend = this;
  window.id = m_next_id++;
  window.options = options;

  GtkWidget* web_view = build_web_view(window, web_context());
  if (web_view == nullptr) {
    return fail(DesktopError::WebViewCreation, "WebKit could not create a web view");
  }
  diag::step("web view created");
  // The page is asked for before the window is built: its web process starts
  // (sandbox and all) and fetches while this thread builds and shows the
  // window. The view has its checks and scripts already, and lays the page
  // out again once it has its size.
  webkit_web_view_load_uri(window.web_view, options.url.href().c_str());
  diag::step("page requested");
  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window.window = GTK_WINDOW(toplevel);
  gtk_window_set_title(window.window, options.title.c_str());

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = options.menu ? build_menu_bar(*this, window.id, *options.menu) : nullptr;
  if (bar != nullptr) gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), web_view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(toplevel), box);
  gtk_widget_show_all(box);
  // Measured inside the window, where the theme's styles apply to it.
  const int menu_height = bar == nullptr ? 0 : natural_height(bar);

  // The sizes are the web view's; the menu bar comes on top of them.
  gtk_window_set_default_size(window.window, to_pixels(options.inner_size.width),
                              to_pixels(options.inner_size.height) + menu_height);
  if (options.min_inner_size) {
    // The web view's own request holds the window's minimum exactly, whatever
    // the menu bar ends up measuring.
    gtk_widget_set_size_request(web_view, to_pixels(options.min_inner_size->width),
                                to_pixels(options.min_inner_size->height));
  }
  if (options.max_inner_size) {
    GdkGeometry geometry{};
    geometry.max_width = to_pixels(options.max_inner_size->width);
    geometry.max_height = to_pixels(options.max_inner_size->height) + menu_height;
    gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }

  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), &window);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), &window);
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), &window);
  g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_window_state), &window);
  g_signal_connect(toplevel, "map-event", G_CALLBACK(on_map), nullptr);

  const WindowId id = window.id;
  m_windows.emplace(id, std::move(record));
  diag::step("window created");
  gtk_widget_show(toplevel);
  diag::step("window shown");
  return id;
}

Result<void> GtkBackend::navigate(WindowId id, const net::Url& url) {
  NativeWindow* window = find(id);
  if (window == nullptr) return window_not_found(id);
  // An ordinary load: the navigation check sees it like any other.
  webkit_web_view_load_uri(window->web_view, url.href().c_str());
  return {};
}

Result<void> GtkBackend::request_close(WindowId id) {
  if (find(id) == nullptr) return window_not_found(id);
  // After the caller returns, and through delete-event like the close button.
  dispatch_here([this, id] {
    if (NativeWindow* window = find(id)) gtk_window_close(window->window);
  });
  return {};
}

Result<void> GtkBackend::unminimize(WindowId id) {
  NativeWindow* window = find(id);
  if (window == nullptr) return window_not_found(id);
  if (is_iconified(*window)) {
    // The window manager reports the restore later; until then the window
    // counts as restored for a focus request.
    window->restoring = true;
    gtk_window_deiconify(window->window);
  }
  return {};
}

Result<void> GtkBackend::set_focus(WindowId id, std::string_view activation_token) {
  NativeWindow* window = find(id);
  if (window == nullptr) return window_not_found(id);
  GtkWidget* widget = GTK_WIDGET(window->window);
  if (!gtk_widget_get_visible(widget)) return {};
  GdkWindow* surface = gtk_widget_get_window(widget);
  const bool x11 = surface != nullptr && GDK_IS_X11_WINDOW(surface);
  const std::string token(activation_token);
  if (!token.empty() && x11) {
    // Names the launch on the window (_NET_STARTUP_ID) and takes the user
    // time from the id; done even when the window is in front already, so
    // that the launch is answered under its own id.
    gtk_window_set_startup_id(window->window, token.c_str());
  }
  if (is_iconified(*window) && !window->restoring) return {};
  if (gtk_window_is_active(window->window)) return {};
  guint32 time = GDK_CURRENT_TIME;
  if (x11) {
    // The launch's own time lets the window manager weigh it against what
    // the user did since; without one, the server's current time makes a
    // fresh request that raises the window instead of only marking it as
    // wanting attention.
    const std::optional<guint32> launched = startup_id_time(token);
    time = launched ? *launched : gdk_x11_get_server_time(surface);
  } else if (!token.empty() && GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) {
    // The compositor activates a surface only with a token from the
    // launcher; the next focus request presents this one.
    gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(widget), token.c_str());
  }
  gtk_window_present_with_time(window->window, time);
  return {};
}

}  // namespace nerova::desktop::gtk
