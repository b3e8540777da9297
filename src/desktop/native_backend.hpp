#pragma once
// The window shell of the platform the program is built for: GTK on Linux,
// Win32 with WebView2 on Windows. Each backend library defines it.
#include <memory>

#include "desktop/backend.hpp"

namespace nerova::desktop {

[[nodiscard]] std::unique_ptr<Backend> make_native_backend();

}  // namespace nerova::desktop
