#pragma once
// UTF-8 <-> the UTF-16 Win32 takes, and HRESULTs as text. wchar_t is 16 bits
// on Windows, so the conversions are copies of base/utf's.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/utf.hpp"

namespace nerova::desktop::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

[[nodiscard]] inline std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf::utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

[[nodiscard]] inline std::string to_utf8(std::wstring_view text) {
  const std::u16string wide(text.begin(), text.end());
  return utf::utf16_to_utf8(wide);
}

// "0x80070002"
[[nodiscard]] inline std::string hresult_text(HRESULT hr) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  const auto value = static_cast<unsigned long>(hr);
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += DIGITS[(value >> static_cast<unsigned>(shift)) & 0xFUL];
  }
  return text;
}

}  // namespace nerova::desktop::win32
