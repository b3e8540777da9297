#pragma once
// The Windows window shell: Win32 windows and menus with a WebView2 web view
// filling each window's client area.
#include <memory>

#include "desktop/backend.hpp"

namespace nerova::desktop {

[[nodiscard]] std::unique_ptr<Backend> make_win32_backend();

}  // namespace nerova::desktop
