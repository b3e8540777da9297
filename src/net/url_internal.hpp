#pragma once
// Pieces of the URL parser shared between its source files; not a public API.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "net/url.hpp"

namespace nerova::net::detail {

// The standard's percent-encode sets.
enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
};

constexpr std::uint8_t bit(EncodeSet set) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

// For each byte, one bit per set that holds it.
extern const std::array<std::uint8_t, 256> ENCODE_TABLE;

[[nodiscard]] inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return (ENCODE_TABLE[c] & bit(set)) != 0;
}

// Appends `c`, or its %XX form when it belongs to `set`. The input is already
// valid UTF-8 and every set holds all non-ASCII bytes, so encoding byte by byte
// equals UTF-8 encoding each code point.
inline void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto byte = static_cast<unsigned char>(c);
  if (!in_encode_set(byte, set)) {
    out += c;
    return;
  }
  constexpr std::string_view HEX = "0123456789ABCDEF";
  out += '%';
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0F];
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set);

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class HostMode : std::uint8_t { Special, NotSpecial };

[[nodiscard]] std::expected<Host, UrlError> parse_host(std::string_view input, HostMode mode);

}  // namespace nerova::net::detail
