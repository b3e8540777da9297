#pragma once
// The default window icon: the application icon at the system's standard icon
// size, as RGBA. The backend's platform folder decodes (Backend::
// application_icon_source); the sizing rule and the failure policy are the
// same on every platform.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "desktop/types.hpp"

namespace nerova::desktop {

enum class IconError {
  Resource = 1,  // the icon container is missing, malformed or has no entry
  Decode,        // the chosen icon image could not be decoded
  Size,          // the decoded image does not have the requested size
};
inline constexpr ErrorDomain ICON_ERRORS{"icon"};
[[nodiscard]] constexpr const ErrorDomain& error_domain(IconError) {
  return ICON_ERRORS;
}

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
  [[nodiscard]] virtual Result<Icon> load_application_icon(std::uint32_t width,
                                                           std::uint32_t height) = 0;
};

// The size to load at, after the correction for dimensions below 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> default_icon_size(IconMetrics reported);

// Loads the icon at the standard size and checks what the platform returned.
[[nodiscard]] Result<Icon> load_default_window_icon(IconSource& source);

// The same, degraded: on failure a warning is emitted and there is no icon.
[[nodiscard]] std::optional<Icon> default_window_icon(IconSource& source);

}  // namespace nerova::desktop
