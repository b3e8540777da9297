#pragma once
// The root-side install helper: a small program of ours that pkexec runs as
// root (its own polkit action, packaging/linux/). It takes the package, its
// signature and the announced version on its standard input, never a path
// the user could change, and trusts none of it: it writes the bytes into a
// folder only root can enter, verifies them there against the publisher key
// compiled into it, and only then lets apt-get install that copy.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace nerova::update {

// The helper of a program is "<program>-install-update".
inline constexpr std::string_view INSTALL_HELPER_SUFFIX = "-install-update";

// The running program's helper, found from the program's own path
// (/proc/self/exe): in the program's private library folder once installed
// (/usr/lib/<triplet>/<program>/, as the polkit action names it), else beside
// the program (the build tree). The path is normalised: pkexec matches it
// against the action's text as it is.
Result<std::filesystem::path> install_helper_path();

// The helper's exit statuses besides apt-get's own.
inline constexpr int HELPER_REFUSED = 90;         // bad input, signature or version: nothing ran
inline constexpr int HELPER_SYSTEM_FAILURE = 91;  // the copy could not be made or apt not started

// The helper's whole run: reads the hand-off from `input`, verifies it
// against `pubkey` (base64 of a minisign public key file), installs it with
// "/usr/bin/apt-get install -y" and removes the copy. Returns the process's
// exit status: apt-get's, or one of the above. Says why on standard error.
[[nodiscard]] int run_install_helper(int input, std::string_view pubkey);

}  // namespace nerova::update
