#pragma once
// Windows' own name for a language id, as the engine's language option wants it.
#include <windows.h>

#include <string>

namespace nerova::desktop::win32 {

// LCIDToLocaleName with neutral names allowed: 0x0804 -> "zh-CN", 0x0009 ->
// "en", 0x7C04 -> "zh-Hant"; empty when Windows names none, which leaves the
// engine on its own default.
[[nodiscard]] std::string locale_name_of(LANGID langid);

}  // namespace nerova::desktop::win32
