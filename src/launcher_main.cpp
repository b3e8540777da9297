// The Linux program's entry point (the Windows program's is main.cpp): a
// later launch hands over without loading the window toolkit; a first one
// loads the shell library, whose start-up is the one main.cpp runs.
#include "launcher/launcher.hpp"

int main() {
  nerova::launcher::launch(NEROVA_SHELL_LIBRARY, NEROVA_SHELL_FOLDER);
}
