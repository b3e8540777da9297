#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/utf.hpp"
#include "net/idna.hpp"
#include "net/url_internal.hpp"

namespace nerova::net::detail {
namespace {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Digits beyond what fits are clamped: any such value already fails every range check.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 40;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (ascii::is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && ascii::is_hex_digit(c)) {
      digit = static_cast<unsigned>(ascii::to_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, IPV4_NUMBER_CAP);
  }
  return value;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii::is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<Host, UrlError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::InvalidHost);
  std::vector<std::uint64_t> numbers;
  numbers.reserve(parts.size());
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(UrlError::InvalidHost);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::InvalidHost);
  }
  const std::size_t last_bits = 8 * (5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << last_bits)) {
    return std::unexpected(UrlError::InvalidHost);
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return Host{static_cast<std::uint32_t>(address)};
}

std::expected<Host, UrlError> parse_ipv6(std::string_view input) {
  Ipv6Address address;
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&input](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto fail = [] { return std::unexpected(UrlError::InvalidHost); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail();
    pointer += 2;
    compress = ++piece_index;
  }
  while (pointer < input.size()) {
    if (piece_index == 8) return fail();
    if (input[pointer] == ':') {
      if (compress) return fail();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && pointer < input.size() && ascii::is_hex_digit(input[pointer])) {
      const char c = input[pointer];
      value = value * 16 +
              static_cast<unsigned>(ascii::is_digit(c) ? c - '0' : ascii::to_lower(c) - 'a' + 10);
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return fail();
      pointer -= length;
      if (piece_index > 6) return fail();
      std::size_t numbers_seen = 0;
      while (pointer < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[pointer] == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail();
          }
        }
        if (!ascii::is_digit(at(pointer))) return fail();
        while (ascii::is_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail();
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++pointer;
        }
        address.pieces[piece_index] =
            static_cast<std::uint16_t>(address.pieces[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (pointer >= input.size()) return fail();
    } else if (pointer < input.size()) {
      return fail();
    }
    address.pieces[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address.pieces[piece_index], address.pieces[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }
  return Host{address};
}

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) {
    return std::unexpected(UrlError::InvalidHost);
  }
  std::string text;
  text.reserve(input.size());
  append_encoded(text, input, EncodeSet::C0Control);
  return Host{OpaqueHost{std::move(text)}};
}

bool needs_idna(std::string_view domain) {
  for (std::size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
    const bool label_start = i == 0 || domain[i - 1] == '.';
    if (label_start && ascii::equals_ignore_case(domain.substr(i, 4), "xn--")) return true;
  }
  return false;
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (needs_idna(domain)) {
    auto converted = idna::domain_to_ascii(domain);
    if (!converted) return std::unexpected(UrlError::InvalidHost);
    result = std::move(*converted);
  } else {
    // Plain ASCII without Punycode labels maps to itself lowercased.
    result.resize(domain.size());
    std::transform(domain.begin(), domain.end(), result.begin(),
                   [](char c) { return ascii::to_lower(c); });
  }
  if (result.empty()) return std::unexpected(UrlError::InvalidHost);
  if (std::any_of(result.begin(), result.end(), is_forbidden_domain_code_point)) {
    return std::unexpected(UrlError::InvalidHost);
  }
  return result;
}

}  // namespace

std::expected<Host, UrlError> parse_host(std::string_view input, HostMode mode) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError::InvalidHost);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (mode == HostMode::NotSpecial) return parse_opaque_host(input);
  // Percent escapes may spell bytes that are not UTF-8; those become U+FFFD.
  std::string decoded;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    if (!utf::is_valid_utf8(decoded)) decoded = utf::sanitize_utf8(decoded);
    input = decoded;
  }
  auto ascii = domain_to_ascii(input);
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return Host{Domain{std::move(*ascii)}};
}

}  // namespace nerova::net::detail

namespace nerova::net {
namespace {

void append_ipv6(std::string& out, const Ipv6Address& address) {
  // The longest run of two or more zero pieces (the first on a tie) becomes "::".
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address.pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address.pieces[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  out += '[';
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address.pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::array<char, 8> digits{};
    const auto result =
        std::to_chars(digits.data(), digits.data() + digits.size(), address.pieces[i], 16);
    out.append(digits.data(), result.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
}

}  // namespace

std::string serialize_host(const Host& host) {
  std::string out;
  if (const auto* domain = std::get_if<Domain>(&host)) {
    out = domain->ascii;
  } else if (const auto* ipv4 = std::get_if<std::uint32_t>(&host)) {
    append_ipv4(out, *ipv4);
  } else if (const auto* ipv6 = std::get_if<Ipv6Address>(&host)) {
    append_ipv6(out, *ipv6);
  } else if (const auto* opaque = std::get_if<OpaqueHost>(&host)) {
    out = opaque->text;
  }
  return out;
}

}  // namespace nerova::net
