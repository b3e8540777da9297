#include "app/vault_handlers.hpp"
#include "menu/vault_menu.hpp"
#include "window/vault_window.hpp"

namespace nerova {

void handle_menu_event(const desktop::Window& window, const desktop::MenuEvent& event) {
  if (event.id == MENU_ID_LOCK) {
    lock_vault(window);
  } else if (event.id == MENU_ID_QUIT) {
    quit_vault(window);
  }
}

void lock_vault(const desktop::Window& window) {
  auto vault = window.app().get_window(VAULT_WINDOW_LABEL);
  if (!vault) return;
  // Failures of the shell's requests are the outside world's: ignored.
  (void)vault->navigate(parse_vault_url());
}

void quit_vault(const desktop::Window& window) {
  (void)window.close();
}

}  // namespace nerova
