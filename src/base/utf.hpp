#pragma once
// Lossy conversions between UTF-8 and UTF-16. Invalid input never fails: each
// maximal invalid subsequence (UTF-8) or unpaired surrogate (UTF-16) becomes
// U+FFFD, as browsers and the Unicode standard's recommended practice do.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nerova::utf {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);

// Re-encodes bytes that should be UTF-8, replacing invalid sequences.
[[nodiscard]] std::string sanitize_utf8(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sanitize_utf8(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace nerova::utf
