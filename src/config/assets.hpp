#pragma once
// The embedded asset table and the mapping from a request path on the shell's
// own scheme to the asset served for it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/types.hpp"

namespace nerova::config {

// Asset key ("/" + path, "/" between parts) to the asset's Brotli stream.
class AppAssets {
 public:
  using Table = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

  // The table compiled into the program from the front-end folder.
  [[nodiscard]] static AppAssets embedded();
  // Any table; values must be Brotli streams to be served.
  [[nodiscard]] static AppAssets from_table(Table table);

  // The stored (compressed) bytes under `key`, or null.
  [[nodiscard]] const std::vector<std::uint8_t>* find(std::string_view key) const;
  [[nodiscard]] const Table& table() const { return m_table; }

 private:
  explicit AppAssets(Table table) : m_table(std::move(table)) {}
  Table m_table;
};

// Maps a request path to the first candidate asset that exists and
// decompresses; nothing when no candidate qualifies.
[[nodiscard]] std::optional<desktop::Asset> resolve_asset(const AppAssets& assets,
                                                          std::string_view request_path);

// "%XX" escapes become bytes (a "%" not followed by two hex digits stays as
// it is); the result is valid UTF-8, with U+FFFD for invalid sequences.
[[nodiscard]] std::string percent_decode_utf8(std::string_view text);

// A candidate path as a table key: "/" in front, "/" between its parts.
[[nodiscard]] std::string asset_key(std::string_view path);

// The media type served for `key`, from its extension or, without one, a look
// at the content.
[[nodiscard]] std::string media_type_for(std::string_view key,
                                         std::span<const std::uint8_t> content);

// A whole Brotli stream (RFC 7932); fails on any malformed or truncated input.
[[nodiscard]] Result<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> stream);

}  // namespace nerova::config
