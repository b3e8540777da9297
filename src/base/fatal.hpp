#pragma once
// Stops the program for failures that a correct build cannot meet. The caller
// names the stop with its own fixed message; the error's description follows.
#include <string>
#include <string_view>

namespace nerova {

inline constexpr int FATAL_EXIT_STATUS = 101;

// The line written to standard error: `message`, then ": " and `detail`. A
// message that ends in a space already carries its separator.
[[nodiscard]] std::string fatal_line(std::string_view message, std::string_view detail);

// Writes the line and ends the process with FATAL_EXIT_STATUS (no clean-up).
[[noreturn]] void fatal(std::string_view message, std::string_view detail);

}  // namespace nerova
