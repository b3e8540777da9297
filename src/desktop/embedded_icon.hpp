#pragma once
// The application icon file, compiled in (cmake/EmbedAssets.cmake writes the
// definition): the Linux build has no resource section to carry it.
#include <cstdint>
#include <span>

namespace nerova::desktop::embedded {

// The raw bytes of icons/icon.ico.
[[nodiscard]] std::span<const std::uint8_t> app_icon_ico();

}  // namespace nerova::desktop::embedded
