#pragma once
// The default window icon: the application icon at the system's standard icon
// size, as RGBA. The platform decodes; the sizing rule and the failure policy
// are the same on every platform.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "desktop/types.hpp"

namespace nerova::config {

// A reported dimension below 1 counts as this.
inline constexpr std::uint32_t FALLBACK_ICON_SIZE = 32;

inline constexpr std::string_view ICON_WARNING_PREFIX =
    "failed to load the default window icon from the application icon resource: ";

struct IconMetrics {
  int width = 0;
  int height = 0;
};

class IconSource {
 public:
  virtual ~IconSource() = default;
  // The system's standard icon size, as the system reports it.
  [[nodiscard]] virtual IconMetrics standard_icon_size() = 0;
  // The application icon at `width` x `height`, as RGBA.
  [[nodiscard]] virtual Result<desktop::Icon> load_application_icon(std::uint32_t width,
                                                                    std::uint32_t height) = 0;
};

// The platform's source, reading the program's own application icon.
[[nodiscard]] std::unique_ptr<IconSource> make_platform_icon_source();
// The same over an icon file's bytes, which must outlive the source.
[[nodiscard]] std::unique_ptr<IconSource> make_platform_icon_source(
    std::span<const std::uint8_t> ico_file);

// The size to load at, after the correction for dimensions below 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> default_icon_size(IconMetrics reported);

// Loads the icon at the standard size and checks what the platform returned.
[[nodiscard]] Result<desktop::Icon> load_default_window_icon(IconSource& source);

// The same, degraded: on failure a warning is emitted and there is no icon.
[[nodiscard]] std::optional<desktop::Icon> default_window_icon(IconSource& source);

}  // namespace nerova::config
