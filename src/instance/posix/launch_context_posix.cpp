// This launch's working directory and full argument vector. main() takes no
// arguments, so the vector is read back from the kernel, program path first.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "instance/handoff_frame.hpp"
#include "instance/posix/socket_sender.hpp"

namespace nerova::instance::posix {

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::vector<std::string> split_command_line(std::string_view bytes) {
  // Every argument ends with its own 0x00, an empty one included.
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) {
      arguments.emplace_back(bytes.substr(start));
      break;
    }
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::vector<std::string> command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!bytes.empty()) return split_command_line(bytes);
  // Without /proc, the path the program was started by is all we know.
  return {program_invocation_name};
}

std::string take_activation_token() {
  std::string token;
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (token.empty() && value != nullptr && valid_activation_token(value)) token = value;
    (void)::unsetenv(name);
  }
  return token;
}

}  // namespace nerova::instance::posix
