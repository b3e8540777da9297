#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nerova {

std::string_view fatal_message(FatalReason reason) {
  switch (reason) {
    case FatalReason::StartApp: return "start Nerova Vault";
    case FatalReason::FixedVaultUrl: return "fixed vault URL";
    case FatalReason::UpdateLock: return "update lock";
    case FatalReason::SetupApp: return "Failed to setup app: ";
  }
  return "fatal";
}

std::string fatal_line(FatalReason reason, std::string_view detail) {
  std::string line(fatal_message(reason));
  // The setup message already ends in its separator.
  if (reason != FatalReason::SetupApp && !detail.empty()) line += ": ";
  line += detail;
  line += '\n';
  return line;
}

void fatal(FatalReason reason, std::string_view detail) {
  const std::string line = fatal_line(reason, detail);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(FATAL_EXIT_STATUS);
}

}  // namespace nerova
