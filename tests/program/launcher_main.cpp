// The test build's launcher (Linux): the program's launcher, writing the
// warnings of a later launch to the diagnostics log.
#include "diagnostics_log.hpp"
#include "launcher/launcher.hpp"

int main() {
  nerova::testing::install_diagnostics_log();
  nerova::launcher::launch(NEROVA_SHELL_LIBRARY, NEROVA_SHELL_FOLDER);
}
