#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "base/win32/wide_text.hpp"
#include "window/navigation_policy.hpp"

namespace nerova {

void open_in_system_browser(const net::Url& url) {
  // A parsed URL is ASCII already (the host in its IDNA form, the rest
  // percent-encoded), so the conversion never alters it.
  const std::wstring target = win32::to_wide(url.href());
  // The shell picks the user's default browser for the https scheme. There
  // is nobody to tell about a failure, so the result is not looked at.
  static_cast<void>(
      ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

}  // namespace nerova
