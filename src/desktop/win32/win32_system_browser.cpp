#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {

void Win32Backend::open_in_default_browser(const net::Url& url) {
  // A parsed URL is ASCII already (the host in its IDNA form, the rest
  // percent-encoded), so the conversion never alters it.
  const std::wstring target = to_wide(url.href());
  // The shell picks the user's default browser for the https scheme. There
  // is nobody to tell about a failure, so the result is not looked at.
  static_cast<void>(
      ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

}  // namespace nerova::desktop::win32
