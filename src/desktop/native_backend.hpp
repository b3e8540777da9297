#pragma once
// The window shell of the platform the program is built for: GTK on Linux,
// Win32 with WebView2 on Windows. Each backend library defines it.
#include <cstdint>
#include <memory>
#include <span>

#include "desktop/backend.hpp"
#include "desktop/icon.hpp"

namespace nerova::desktop {

[[nodiscard]] std::unique_ptr<Backend> make_native_backend();

// The platform's icon decoder over an icon file's bytes, which must outlive
// it: what the backend's application icon source does with its own icon.
[[nodiscard]] std::unique_ptr<IconSource> make_native_icon_source(
    std::span<const std::uint8_t> ico_file);

}  // namespace nerova::desktop
