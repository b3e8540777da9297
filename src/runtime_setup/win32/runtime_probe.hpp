#pragma once
// Is the system-wide WebView2 runtime installed? Asked the way Microsoft
// tells installers to ask, which is not how the program finds the runtime it
// loads (desktop/win32): an installer only needs to know whether to fetch it.
#include <optional>
#include <string>

namespace nerova::runtime_setup {

// The runtime's version as its updater registered it ("pv" of the stable
// channel's client key), machine-wide first, then for this user; nothing
// when neither holds a usable version.
[[nodiscard]] std::optional<std::wstring> installed_runtime_version();

}  // namespace nerova::runtime_setup
