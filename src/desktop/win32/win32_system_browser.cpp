#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <optional>
#include <string>

#include "desktop/win32/webview_environment.hpp"
#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {

void shell_open(const ShellOpenRequest& request) {
  const std::wstring target = to_wide(request.target);
  const std::wstring verb = request.verb ? to_wide(*request.verb) : std::wstring();
  // With no verb the shell picks the user's default handler for the
  // address's scheme. There is nobody to tell about a failure (a browser
  // that fails to start says so itself), so the result is not looked at.
  static_cast<void>(ShellExecuteW(nullptr, request.verb ? verb.c_str() : nullptr, target.c_str(),
                                  nullptr, nullptr, std::to_underlying(request.show)));
}

void Win32Backend::open_in_default_browser(const net::Url& url) {
  // A parsed URL is ASCII already (the host in its IDNA form, the rest
  // percent-encoded), so the conversion never alters it.
  shell_open(ShellOpenRequest{url.href(), std::nullopt, ShowCommand::ShowNormal});
}

}  // namespace nerova::desktop::win32
