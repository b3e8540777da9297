#pragma once
// Failure kinds of the configuration module.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nerova::config {

enum class ConfigError {
  // 1 was the compiled-in version's check, which the updater makes now.
  Decompression = 2,  // a stored asset is not a valid Brotli stream
};
inline constexpr ErrorDomain CONFIG_ERRORS{"config"};
[[nodiscard]] constexpr const ErrorDomain& error_domain(ConfigError) {
  return CONFIG_ERRORS;
}

[[nodiscard]] inline std::unexpected<Error> config_error(ConfigError code, std::string message) {
  return fail(code, std::move(message));
}

}  // namespace nerova::config
