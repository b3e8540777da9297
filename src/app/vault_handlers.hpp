#pragma once
// The program's own handlers, wired in by start-up: what a later launch and
// the window menu do to the `vault` window.
#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "instance/single_instance.hpp"

namespace nerova {

// A later launch: restores and focuses the `vault` window with the launch's
// activation token. The launch's arguments and working directory are not
// read: the program acts on no command line.
void focus_vault_window(const desktop::App& app, const instance::LaunchContext& launch);

// The window menu's events.
void handle_menu_event(const desktop::Window& window, const desktop::MenuEvent& event);

// Reloads the vault's start page, dropping whatever the open page held.
void lock_vault(const desktop::Window& window);

// Closes the window the ordinary way, which ends the program.
void quit_vault(const desktop::Window& window);

}  // namespace nerova
