#pragma once
// Failure kinds of the configuration module.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nerova::config {

enum class ConfigError {
  InvalidVersion = 1,  // the compiled-in version text is not a semantic version
  Decompression,       // a stored asset is not a valid Brotli stream
};
inline constexpr ErrorDomain CONFIG_ERRORS{"config"};
[[nodiscard]] constexpr const ErrorDomain& error_domain(ConfigError) {
  return CONFIG_ERRORS;
}

[[nodiscard]] inline std::unexpected<Error> config_error(ConfigError code, std::string message) {
  return fail(code, std::move(message));
}

}  // namespace nerova::config
