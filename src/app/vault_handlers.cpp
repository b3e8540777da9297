#include "app/vault_handlers.hpp"

#include "window/vault_window.hpp"

namespace nerova {

void focus_vault_window(const desktop::App& app, const instance::LaunchContext& launch) {
  const auto window = app.get_window(VAULT_WINDOW_LABEL);
  if (!window) return;
  // Restore first: focusing a minimised window does nothing. Failures are
  // of no use to the user or to the launch that asked.
  (void)window->unminimize();
  (void)window->set_focus(launch.activation_token);
}

}  // namespace nerova
