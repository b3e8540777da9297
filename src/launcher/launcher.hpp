#pragma once
// The Linux program's entry: a small executable that settles a later launch
// before any of the window toolkit is loaded, and otherwise loads the shell
// library (the whole program: toolkit, web engine and start-up) and runs it.
//
// A later launch needs only the hand-off: connect to the running instance's
// socket, send the frame, wait for the answer. The executable links just
// that part of the single-instance module (and the C++ runtime), so it needs
// no display and never pays for the toolkit's ~180 libraries or its
// connection to the display. Whenever no instance answers,
// the decision is left to the single-instance guard, in its usual place in
// start-up: the fast path only ever takes a launch that a running instance
// has accepted.
#include <string_view>

namespace nerova::launcher {

// The function a shell library exports: the program's start-up, which ends
// the process. It takes nothing, like the program's main().
inline constexpr char SHELL_ENTRY[] = "nerova_shell_main";
using ShellEntry = int (*)();

// The stop message of a launch whose shell library cannot be loaded.
inline constexpr std::string_view SHELL_STOP = "load Nerova Vault";

enum class HandOff {
  Forwarded,   // a running instance accepted this launch (or the send failed after it did)
  NoInstance,  // nothing answered: this launch goes on to the full start-up
};

// Hands this launch (working directory, arguments, activation token) to the
// instance of `identifier` that is listening, if one is. A hand-off that
// fails once the instance has accepted the connection is warned about and
// counts as forwarded, exactly as the guard treats it.
[[nodiscard]] HandOff hand_to_running_instance(std::string_view identifier);

// Loads `file_name` by its absolute path, from the executable's own folder
// (/proc/self/exe): from `installed_folder` below it (relative, the private
// library folder once installed) when the file is there, else from beside
// it (the build tree). Never by bare name: the loader would search
// LD_LIBRARY_PATH, where an empty entry means the working folder. Ends the
// process with the entry's status; stops the program with SHELL_STOP when
// the library or its entry cannot be had.
[[noreturn]] void run_shell_library(const char* file_name, const char* installed_folder);

// The program's main(): the hand-off when an instance runs, else the shell.
[[noreturn]] void launch(const char* shell_library, const char* installed_folder);

}  // namespace nerova::launcher
