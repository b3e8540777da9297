#pragma once
// Stops the program for failures that a correct build cannot meet. Each stop
// carries one of the program's fixed messages and the error's description.
#include <string_view>

namespace nerova {

enum class FatalReason {
  StartApp,        // "start Nerova Vault": the application could not be built
  FixedVaultUrl,   // "fixed vault URL": the compiled-in URL did not parse
  UpdateLock,      // "update lock": the pending-update lock is poisoned
  SetupApp,        // "Failed to setup app: ": the setup hook failed
};

[[nodiscard]] std::string_view fatal_message(FatalReason reason);

// The line written to standard error for a stop.
[[nodiscard]] std::string fatal_line(FatalReason reason, std::string_view detail);

// Writes the line and ends the process with a non-zero status (no clean-up).
[[noreturn]] void fatal(FatalReason reason, std::string_view detail);

inline constexpr int FATAL_EXIT_STATUS = 101;

}  // namespace nerova
