// The test build's shell library (Linux), loaded by its launcher
// (launcher_main.cpp) for a first instance: the program's start-up with the
// diagnostics log. The library has diagnostics of its own, apart from the
// launcher's, so it installs the log too.
#include "app/startup.hpp"
#include "desktop/native_backend.hpp"
#include "diagnostics_log.hpp"

extern "C" [[gnu::visibility("default")]] int nerova_shell_main() {
  nerova::testing::install_diagnostics_log();
  nerova::run_vault(nerova::desktop::make_native_backend());
}
