#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nerova {

std::string fatal_line(std::string_view message, std::string_view detail) {
  std::string line(message);
  if (!detail.empty() && !message.ends_with(' ')) line += ": ";
  line += detail;
  line += '\n';
  return line;
}

void fatal(std::string_view message, std::string_view detail) {
  const std::string line = fatal_line(message, detail);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(FATAL_EXIT_STATUS);
}

}  // namespace nerova
