#include "desktop/icon.hpp"

#include <string>
#include <utility>

#include "base/diagnostics.hpp"

namespace nerova::desktop {
namespace {

// Start-up loads the icon while it builds the configuration, which is where
// the warning has always come from.
constexpr std::string_view DIAG_TARGET = "config";

std::uint32_t corrected(int dimension) {
  return dimension < 1 ? FALLBACK_ICON_SIZE : static_cast<std::uint32_t>(dimension);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> default_icon_size(IconMetrics reported) {
  return {corrected(reported.width), corrected(reported.height)};
}

Result<Icon> load_default_window_icon(IconSource& source) {
  const auto [width, height] = default_icon_size(source.standard_icon_size());
  auto icon = source.load_application_icon(width, height);
  if (!icon) return std::unexpected(std::move(icon.error()));
  if (icon->width != width || icon->height != height) {
    return fail(IconError::Size, "the icon was loaded at " + std::to_string(icon->width) + "x" +
                                     std::to_string(icon->height) + " instead of " +
                                     std::to_string(width) + "x" + std::to_string(height));
  }
  const std::size_t expected_bytes = std::size_t{width} * height * 4;
  if (icon->rgba.size() != expected_bytes) {
    return fail(IconError::Size, "the icon's pixels take " + std::to_string(icon->rgba.size()) +
                                     " bytes instead of " + std::to_string(expected_bytes));
  }
  return icon;
}

std::optional<Icon> default_window_icon(IconSource& source) {
  auto icon = load_default_window_icon(source);
  if (!icon) {
    diag::warn(DIAG_TARGET, std::string(ICON_WARNING_PREFIX) + icon.error().message);
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace nerova::desktop
