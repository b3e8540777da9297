#pragma once
// Data compiled into the program at build time (cmake/EmbedAssets.cmake
// writes the definitions).
#include <cstdint>
#include <span>
#include <string_view>

namespace nerova::config::embedded {

struct AssetEntry {
  std::string_view key;                  // "/" + path inside the front-end folder
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
};

// The front-end folder, one entry per file.
[[nodiscard]] std::span<const AssetEntry> assets();

}  // namespace nerova::config::embedded
