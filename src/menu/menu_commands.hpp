#pragma once
// The two commands behind the window menu.
#include "desktop/app.hpp"

namespace nerova {

void handle_menu_event(const desktop::Window& window, const desktop::MenuEvent& event);

// Reloads the vault's start page, dropping whatever the open page held.
void lock_vault(const desktop::Window& window);

// Closes the window the ordinary way, which ends the program.
void quit_vault(const desktop::Window& window);

}  // namespace nerova
