#pragma once
// Installing a verified .deb through the desktop's authorisation agent.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "update/installer.hpp"

namespace nerova::update {

// The first executable regular file `name` in the absolute folders of
// `search_path` (PATH's form: folders separated by colons). Relative and
// empty entries are skipped: they would name whatever folder the program
// happens to run in.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name,
                                                                std::string_view search_path);

// Starts `command` (pkexec and its arguments, as installer_command() makes
// them for a .deb) from a watcher process of its own and returns as soon as
// pkexec is running; the caller may then end. The watcher stays pkexec's
// parent while the agent asks and apt installs (pkexec refuses to serve a
// parent that has gone), then removes the package file and its folder.
// Nothing is waited for beyond pkexec's start. When pkexec is not on PATH or
// cannot be started, nothing runs and the package is left to the caller.
Result<void> hand_over_deb(const InstallerCommand& command);

}  // namespace nerova::update
