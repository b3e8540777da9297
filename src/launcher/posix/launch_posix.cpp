// The program's start: the hand-off when an instance runs, else the shell
// library (the rest of the program, toolkit and all).
#include <dlfcn.h>

#include <cstdlib>

#include "base/fatal.hpp"
#include "config/deployment.hpp"
#include "launcher/launcher.hpp"

namespace nerova::launcher {

namespace {

const char* loader_error() {
  const char* message = ::dlerror();
  return message != nullptr ? message : "unknown error";
}

}  // namespace

void run_shell_library(const char* file_name) {
  // Lazy binding and the global scope, as the libraries had when the
  // executable needed them directly: the toolkit looks some of its own
  // symbols up in the global scope, and binds nothing it never calls.
  void* library = ::dlopen(file_name, RTLD_LAZY | RTLD_GLOBAL);
  if (library == nullptr) fatal(SHELL_STOP, loader_error());
  void* entry = ::dlsym(library, SHELL_ENTRY);
  if (entry == nullptr) fatal(SHELL_STOP, loader_error());
  // POSIX guarantees that a data pointer from dlsym converts to a function.
  std::exit(reinterpret_cast<ShellEntry>(entry)());
}

void launch(const char* shell_library) {
  if (hand_to_running_instance(deployment::IDENTIFIER) == HandOff::Forwarded) std::exit(0);
  run_shell_library(shell_library);
}

}  // namespace nerova::launcher
