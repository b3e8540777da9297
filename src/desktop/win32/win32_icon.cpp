// The default window icon: an RGBA image turned into an HICON.
#include <climits>
#include <cstring>

#include "desktop/win32/win32_internal.hpp"

namespace nerova::desktop::win32 {
namespace {

using BitmapHandle = UniqueHandle<HBITMAP, DeleteObject>;
constexpr std::uint32_t MAX_SIDE = 1024;

}  // namespace

IconHandle make_icon(const Icon& icon) {
  const bool fits = icon.width > 0 && icon.height > 0 && icon.width <= MAX_SIDE &&
                    icon.height <= MAX_SIDE &&
                    icon.rgba.size() == std::size_t{icon.width} * icon.height * 4;
  if (!fits) return {};
  const auto width = static_cast<LONG>(icon.width);
  const auto height = static_cast<LONG>(icon.height);

  // A top-down 32-bit DIB: the alpha channel is the icon's transparency.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  BitmapHandle color(CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!color || bits == nullptr) return {};
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t pixel = 0; pixel < icon.rgba.size(); pixel += 4) {
    out[pixel + 0] = icon.rgba[pixel + 2];  // blue
    out[pixel + 1] = icon.rgba[pixel + 1];  // green
    out[pixel + 2] = icon.rgba[pixel + 0];  // red
    out[pixel + 3] = icon.rgba[pixel + 3];  // alpha
  }
  GdiFlush();
  // With an alpha channel the mask is ignored, but one must be given.
  BitmapHandle mask(CreateBitmap(width, height, 1, 1, nullptr));
  if (!mask) return {};

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  // The icon keeps copies of both bitmaps.
  return IconHandle(CreateIconIndirect(&info));
}

}  // namespace nerova::desktop::win32
