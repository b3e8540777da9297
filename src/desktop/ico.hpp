#pragma once
// The Windows icon container (.ico): a directory of images of several sizes,
// each stored as PNG or as a device-independent bitmap.
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace nerova::desktop {

enum class IcoError {
  Malformed = 1,  // truncated, not an icon file, or an image outside the file
};
inline constexpr ErrorDomain ICO_ERRORS{"ico"};
[[nodiscard]] constexpr const ErrorDomain& error_domain(IcoError) {
  return ICO_ERRORS;
}

enum class IcoImageFormat { Png, Dib };

struct IcoEntry {
  std::uint32_t width = 0;   // 1..256
  std::uint32_t height = 0;  // 1..256
  std::uint16_t bit_count = 0;
  IcoImageFormat format = IcoImageFormat::Png;
  std::span<const std::uint8_t> data;  // a view into the parsed file
};

// Every entry of an icon file; fails on a truncated or inconsistent file.
[[nodiscard]] Result<std::vector<IcoEntry>> parse_ico(std::span<const std::uint8_t> file);

// The entry to draw at `size` pixels: the exact size, else the nearest larger,
// else the largest; the deepest colour wins a tie. Null for no entries.
[[nodiscard]] const IcoEntry* choose_ico_entry(std::span<const IcoEntry> entries,
                                               std::uint32_t size);

// A one-image icon file holding `entry`, for decoders that read whole files.
[[nodiscard]] std::vector<std::uint8_t> single_entry_ico(const IcoEntry& entry);

}  // namespace nerova::desktop
