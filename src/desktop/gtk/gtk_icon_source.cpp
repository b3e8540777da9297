// The application icon on the Linux build: there is no resource section, so
// the icon file is compiled in and its images are decoded with gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "desktop/embedded_icon.hpp"
#include "desktop/gtk/glib_handles.hpp"
#include "desktop/gtk/gtk_internal.hpp"
#include "desktop/ico.hpp"
#include "desktop/icon.hpp"
#include "desktop/native_backend.hpp"

namespace nerova::desktop {
namespace {

using gtk::GErrorPtr;
using gtk::GObjectPtr;

std::string describe(const char* what, GError* raw) {
  GErrorPtr error(raw);
  return std::string(what) + ": " + (error ? error->message : "unknown error");
}

// Decodes one whole image file with the loader for `type` ("png", "ico").
Result<GObjectPtr<GdkPixbuf>> decode(const char* type, std::span<const std::uint8_t> bytes) {
  GError* raw = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &raw));
  if (!loader) return fail(IconError::Decode, describe("no image loader", raw));
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw) != 0;
  // The loader must be closed even after a failed write.
  GError* close_raw = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &close_raw : nullptr) != 0;
  if (!written) return fail(IconError::Decode, describe("cannot decode the icon image", raw));
  if (!closed) {
    return fail(IconError::Decode, describe("incomplete icon image", close_raw));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return fail(IconError::Decode, "the icon image decoded to nothing");
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

Result<Icon> to_rgba(GdkPixbuf* source, std::uint32_t width, std::uint32_t height) {
  GObjectPtr<GdkPixbuf> pixbuf(GDK_PIXBUF(g_object_ref(source)));
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (gdk_pixbuf_get_width(pixbuf.get()) != w || gdk_pixbuf_get_height(pixbuf.get()) != h) {
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), w, h, GDK_INTERP_HYPER));
    if (!pixbuf) return fail(IconError::Decode, "cannot scale the icon image");
  }
  if (gdk_pixbuf_get_has_alpha(pixbuf.get()) == 0) {
    pixbuf.reset(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    if (!pixbuf) return fail(IconError::Decode, "cannot add an alpha channel");
  }
  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
      gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return fail(IconError::Decode, "unexpected pixel layout");
  }

  Icon icon;
  icon.width = width;
  icon.height = height;
  icon.rgba.resize(std::size_t{width} * height * 4);
  const std::size_t row_bytes = std::size_t{width} * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(icon.rgba.data() + y * row_bytes, pixels + y * stride, row_bytes);
  }
  return icon;
}

class GdkIconSource final : public IconSource {
 public:
  explicit GdkIconSource(std::span<const std::uint8_t> ico_file) : m_ico_file(ico_file) {}

  IconMetrics standard_icon_size() override {
    // The drag-and-drop size is GTK's counterpart of the system icon metrics.
    int width = 0;
    int height = 0;
    if (gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height) == 0) return {};
    return {width, height};
  }

  Result<Icon> load_application_icon(std::uint32_t width, std::uint32_t height) override {
    if (width == 0 || height == 0 || width > 4096 || height > 4096) {
      return fail(IconError::Size, "unsupported icon size");
    }
    auto entries = parse_ico(m_ico_file);
    if (!entries) return std::unexpected(std::move(entries.error()));
    const IcoEntry* entry = choose_ico_entry(*entries, std::max(width, height));
    if (entry == nullptr) return fail(IconError::Resource, "no icon image");

    Result<GObjectPtr<GdkPixbuf>> pixbuf = entry->format == IcoImageFormat::Png
                                               ? decode("png", entry->data)
                                               : decode("ico", single_entry_ico(*entry));
    if (!pixbuf) return std::unexpected(std::move(pixbuf.error()));
    return to_rgba(pixbuf->get(), width, height);
  }

 private:
  std::span<const std::uint8_t> m_ico_file;
};

}  // namespace

std::unique_ptr<IconSource> make_native_icon_source(std::span<const std::uint8_t> ico_file) {
  return std::make_unique<GdkIconSource>(ico_file);
}

namespace gtk {

std::unique_ptr<IconSource> GtkBackend::application_icon_source() const {
  return make_native_icon_source(embedded::app_icon_ico());
}

}  // namespace gtk
}  // namespace nerova::desktop
