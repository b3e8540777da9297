#pragma once
// What the running program does when it is launched again: the user gets
// the vault window back in front, and nothing else happens.
#include <string>
#include <vector>

#include "desktop/app.hpp"

namespace nerova {

// Restores and focuses the `vault` window. The later launch's arguments and
// working directory are not read: the program acts on no command line.
void focus_vault_window(const desktop::App& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

}  // namespace nerova
