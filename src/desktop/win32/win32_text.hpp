#pragma once
// UTF-8 <-> the UTF-16 Win32 takes, and HRESULTs as text.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/win32/wide_text.hpp"

namespace nerova::desktop::win32 {

using nerova::win32::to_utf8;
using nerova::win32::to_wide;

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
