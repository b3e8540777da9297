#include "window/vault_window.hpp"

#include "base/fatal.hpp"
#include "window/navigation_policy.hpp"

namespace nerova {

net::Url parse_vault_url() {
  auto url = net::Url::parse(VAULT_URL);
  if (!url) fatal(FIXED_VAULT_URL_STOP, net::to_string(url.error()));
  return *std::move(url);
}

desktop::WindowOptions vault_window_options(desktop::MenuBar menu,
                                            desktop::MenuEventHandler on_menu) {
  desktop::WindowOptions options;
  options.label = VAULT_WINDOW_LABEL;
  options.url = parse_vault_url();
  options.title = VAULT_WINDOW_TITLE;
  options.inner_size = VAULT_WINDOW_SIZE;
  options.min_inner_size = VAULT_WINDOW_MIN_SIZE;
  options.devtools = desktop::DevTools::Disabled;
  options.menu = std::move(menu);
  options.navigation_check = is_allowed_navigation;
  options.new_window_handler = handle_new_window;
  options.menu_event_handler = std::move(on_menu);
  return options;
}

Result<void> open_vault_window(const desktop::App& app, desktop::MenuBar menu,
                               desktop::MenuEventHandler on_menu) {
  auto window = app.create_window(vault_window_options(std::move(menu), std::move(on_menu)));
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace nerova
