#pragma once
// UTF-16 as the system's wide calls take and give it, from and to the UTF-8
// the rest of the program speaks. Lossy both ways, never failing: what other
// processes hand us may hold unpaired surrogates.
#include <string>
#include <string_view>

#include "base/utf.hpp"

namespace nerova::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

[[nodiscard]] inline std::wstring to_wide(std::string_view text) {
  const std::u16string utf16 = utf::utf8_to_utf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

[[nodiscard]] inline std::string to_utf8(std::wstring_view text) {
  return utf::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

}  // namespace nerova::win32
