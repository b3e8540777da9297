#pragma once
// Facts of the running build that the updater needs. Platform code.
#include <filesystem>
#include <optional>

#include "update/manifest.hpp"

namespace nerova::update {

// Operating system, processor and package kind of this build.
[[nodiscard]] Platform this_platform();

// The running executable; nullopt when the system cannot tell.
[[nodiscard]] std::optional<std::filesystem::path> current_executable_path();

}  // namespace nerova::update
