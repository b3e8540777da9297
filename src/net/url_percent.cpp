#include <array>

#include "net/url_internal.hpp"

namespace nerova::net::detail {
namespace {

// One bit per set for each byte, built the way the standard defines the sets:
// each one extends another by a few characters.
constexpr std::array<std::uint8_t, 256> build_table() {
  std::array<std::uint8_t, 256> table{};
  auto add = [&table](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= sets;
  };
  const std::uint8_t all = bit(EncodeSet::C0Control) | bit(EncodeSet::Fragment) |
                           bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) |
                           bit(EncodeSet::Path) | bit(EncodeSet::Userinfo) |
                           bit(EncodeSet::Component);
  for (unsigned c = 0; c < 0x20; ++c) table[c] = all;
  for (unsigned c = 0x7F; c < 0x100; ++c) table[c] = all;

  const std::uint8_t from_query = bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) |
                                  bit(EncodeSet::Path) | bit(EncodeSet::Userinfo) |
                                  bit(EncodeSet::Component);
  const std::uint8_t from_path =
      bit(EncodeSet::Path) | bit(EncodeSet::Userinfo) | bit(EncodeSet::Component);
  const std::uint8_t from_userinfo = bit(EncodeSet::Userinfo) | bit(EncodeSet::Component);

  add(" \"<>`", bit(EncodeSet::Fragment));
  add(" \"#<>", from_query);
  add("'", bit(EncodeSet::SpecialQuery));
  add("?^`{}", from_path);
  add("/:;=@[\\]|", from_userinfo);
  add("$%&+,", bit(EncodeSet::Component));
  return table;
}

}  // namespace

const std::array<std::uint8_t, 256> ENCODE_TABLE = build_table();

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  // Copy the stretches that need no encoding in one piece.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!in_encode_set(static_cast<unsigned char>(text[i]), set)) continue;
    out.append(text.substr(start, i - start));
    append_encoded(out, text[i], set);
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace nerova::net::detail

namespace nerova::net {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && ascii::hex_value(text[i + 1]) >= 0 &&
        ascii::hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(ascii::hex_value(text[i + 1]) * 16 + ascii::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace nerova::net
