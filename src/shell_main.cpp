// The entry point of the Linux shell library, which the program's launcher
// (launcher_main.cpp) loads for a first instance: the same start-up as
// main.cpp, under the name the launcher looks up (launcher::SHELL_ENTRY).
#include "app/startup.hpp"
#include "desktop/native_backend.hpp"

extern "C" [[gnu::visibility("default")]] int nerova_shell_main() {
  nerova::run_vault(nerova::desktop::make_native_backend());
}
