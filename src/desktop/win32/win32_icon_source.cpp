// The application icon on the Windows build: the executable's own icon group,
// or an icon file's bytes, made into an icon by the system at the wanted size
// and read back as RGBA through a device-independent bitmap.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_handle.hpp"
#include "desktop/ico.hpp"
#include "desktop/icon.hpp"
#include "desktop/native_backend.hpp"
#include "desktop/win32/win32_internal.hpp"

namespace nerova::desktop {
namespace {

// The icon group the resource script gives the application icon.
constexpr WORD APPLICATION_ICON_ID = 32512;
// The version of the icon format CreateIconFromResourceEx is told to expect.
constexpr DWORD ICON_FORMAT_VERSION = 0x00030000;
constexpr std::uint32_t MAX_ICON_EDGE = 4096;

BOOL destroy_icon(HICON icon) noexcept {
  return DestroyIcon(icon);
}
BOOL delete_bitmap(HBITMAP bitmap) noexcept {
  return DeleteObject(bitmap);
}
BOOL delete_dc(HDC dc) noexcept {
  return DeleteDC(dc);
}
using UniqueIcon = UniqueHandle<HICON, destroy_icon>;
using UniqueBitmap = UniqueHandle<HBITMAP, delete_bitmap>;
using UniqueDc = UniqueHandle<HDC, delete_dc>;

std::string system_error(const char* what) {
  return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}

// The bitmap's pixels as 32-bit BGRA rows, top row first.
std::optional<std::vector<std::uint8_t>> read_bgra(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 4);
  const int rows =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  if (rows != height) return std::nullopt;
  return pixels;
}

struct BitmapSize {
  int width = 0;
  int height = 0;
};

std::optional<BitmapSize> bitmap_size(HBITMAP bitmap) {
  BITMAP described{};
  if (GetObjectW(bitmap, sizeof(described), &described) != sizeof(described)) return std::nullopt;
  if (described.bmWidth <= 0 || described.bmHeight <= 0) return std::nullopt;
  return BitmapSize{described.bmWidth, described.bmHeight};
}

// Icons keep straight (not premultiplied) alpha in their colour bitmap, which
// is what the window shell expects, so the bytes only change order. Icons
// without an alpha channel (all alpha bytes zero) take their transparency
// from the AND mask instead, where a set bit means transparent.
Result<Icon> icon_to_rgba(HICON icon) {
  ICONINFO parts{};
  if (GetIconInfo(icon, &parts) == 0) {
    return fail(IconError::Decode, system_error("cannot read the icon's bitmaps"));
  }
  const UniqueBitmap colour(parts.hbmColor);
  const UniqueBitmap mask(parts.hbmMask);
  if (!mask) return fail(IconError::Decode, "the icon has no mask bitmap");

  const auto mask_size = bitmap_size(mask.get());
  if (!mask_size) return fail(IconError::Decode, "unreadable icon mask bitmap");
  // A monochrome icon has no colour bitmap: its mask holds the AND mask on
  // top of the XOR (colour) mask, each half the height.
  const bool monochrome = !colour;
  const std::optional<BitmapSize> size =
      monochrome ? std::optional<BitmapSize>({mask_size->width, mask_size->height / 2})
                 : bitmap_size(colour.get());
  if (!size || size->height <= 0 || size->width != mask_size->width ||
      (!monochrome && size->height != mask_size->height)) {
    return fail(IconError::Decode, "unexpected icon bitmap layout");
  }

  const UniqueDc dc(CreateCompatibleDC(nullptr));
  if (!dc) return fail(IconError::Decode, system_error("no device context"));
  const auto and_mask = read_bgra(dc.get(), mask.get(), mask_size->width, mask_size->height);
  const auto bgra =
      monochrome ? and_mask : read_bgra(dc.get(), colour.get(), size->width, size->height);
  if (!and_mask || !bgra) {
    return fail(IconError::Decode, "cannot read the icon's pixels");
  }

  const auto width = static_cast<std::size_t>(size->width);
  const auto height = static_cast<std::size_t>(size->height);
  const std::size_t count = width * height;
  // In a monochrome icon the colour is the lower half of the mask.
  const std::size_t colour_offset = monochrome ? count * 4 : 0;
  bool has_alpha = false;
  if (!monochrome) {
    for (std::size_t i = 0; i < count && !has_alpha; ++i) has_alpha = (*bgra)[i * 4 + 3] != 0;
  }

  Icon out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* source = bgra->data() + colour_offset + i * 4;
    std::uint8_t* target = out.rgba.data() + i * 4;
    target[0] = source[2];
    target[1] = source[1];
    target[2] = source[0];
    // A mask pixel reads back as white where the bit is set.
    const bool transparent = (*and_mask)[i * 4] != 0;
    target[3] = has_alpha ? source[3] : (transparent ? std::uint8_t{0} : std::uint8_t{0xFF});
  }
  return out;
}

Result<void> check_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_ICON_EDGE || height > MAX_ICON_EDGE) {
    return fail(IconError::Size, "unsupported icon size");
  }
  return {};
}

class Win32IconSource : public IconSource {
 public:
  IconMetrics standard_icon_size() override {
    return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  }
};

// Reads the icon group compiled into the executable's resources.
class ResourceIconSource final : public Win32IconSource {
 public:
  Result<Icon> load_application_icon(std::uint32_t width, std::uint32_t height) override {
    if (auto valid = check_size(width, height); !valid) return std::unexpected(valid.error());
    // LoadImageW picks the group's best image and scales it to the size.
    const UniqueIcon icon(static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APPLICATION_ICON_ID), IMAGE_ICON,
                   static_cast<int>(width), static_cast<int>(height), LR_DEFAULTCOLOR)));
    if (!icon) {
      return fail(IconError::Resource,
                  system_error("no icon group 32512 in the executable's resources"));
    }
    return icon_to_rgba(icon.get());
  }
};

// Reads an icon file held in memory, as the tests and tools hand it over.
class FileIconSource final : public Win32IconSource {
 public:
  explicit FileIconSource(std::span<const std::uint8_t> ico_file) : m_ico_file(ico_file) {}

  Result<Icon> load_application_icon(std::uint32_t width, std::uint32_t height) override {
    if (auto valid = check_size(width, height); !valid) return std::unexpected(valid.error());
    auto entries = parse_ico(m_ico_file);
    if (!entries) return std::unexpected(std::move(entries.error()));
    const IcoEntry* entry = choose_ico_entry(*entries, std::max(width, height));
    if (entry == nullptr) return fail(IconError::Resource, "no icon image");
    if (entry->data.size() > MAXDWORD) {
      return fail(IconError::Resource, "icon image too large");
    }
    // The entry's bytes are what a resource holds: a PNG stream, or a DIB
    // with its AND mask. The system only reads them, whatever the signature.
    const UniqueIcon icon(CreateIconFromResourceEx(
        const_cast<PBYTE>(entry->data.data()), static_cast<DWORD>(entry->data.size()), TRUE,
        ICON_FORMAT_VERSION, static_cast<int>(width), static_cast<int>(height), LR_DEFAULTCOLOR));
    if (!icon) {
      return fail(IconError::Decode, system_error("cannot decode the icon image"));
    }
    return icon_to_rgba(icon.get());
  }

 private:
  std::span<const std::uint8_t> m_ico_file;
};

}  // namespace

std::unique_ptr<IconSource> make_native_icon_source(std::span<const std::uint8_t> ico_file) {
  return std::make_unique<FileIconSource>(ico_file);
}

namespace win32 {

std::unique_ptr<IconSource> Win32Backend::application_icon_source() const {
  return std::make_unique<ResourceIconSource>();
}

}  // namespace win32
}  // namespace nerova::desktop
