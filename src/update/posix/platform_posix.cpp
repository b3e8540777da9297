#include <system_error>

#include "update/platform.hpp"

namespace nerova::update {

Platform this_platform() {
  return linux_platform();
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace nerova::update
