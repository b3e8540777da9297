// A probe of the window shell for the end-to-end tests: the program's own
// configuration, assets and page permissions on the real GTK backend, but one
// window whose navigation check lets everything through, starting on the
// shell's own scheme. The vault program never goes there (its policy refuses
// the scheme); this lets the tests see what the scheme serves and how the
// bridge answers a local page.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/startup.hpp"
#include "base/fatal.hpp"
#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/native_backend.hpp"

int main() {
  using namespace nerova;
  auto backend = desktop::make_native_backend();
  auto context = config::build_context(*backend->application_icon_source());
  if (!context) fatal(START_APP_STOP, context.error().describe());

  desktop::AppBuilder builder(std::move(backend));
  builder.setup([](desktop::App& app) -> Result<void> {
    desktop::WindowOptions options;
    options.label = "vault";
    options.title = "shell probe";
    options.url = *net::Url::parse("nerova://localhost/");
    options.inner_size = {800, 600};
    options.navigation_check = [](const net::Url&) { return true; };
    auto window = app.create_window(std::move(options));
    if (!window) return std::unexpected(window.error());
    return {};
  });
  auto app = std::move(builder).build(config::to_shell_config(*std::move(context)));
  if (!app) fatal(START_APP_STOP, app.error().describe());
  app->run({});
}
