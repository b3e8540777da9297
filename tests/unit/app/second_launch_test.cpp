// What the running program does for a later launch, on the in-memory shell.
#include <gtest/gtest.h>

#include "app/vault_handlers.hpp"
#include "desktop/headless/headless_backend.hpp"
#include "net/url.hpp"

namespace nerova {
namespace {

using desktop::HeadlessBackend;

struct Shell {
  std::shared_ptr<HeadlessBackend::Record> record = std::make_shared<HeadlessBackend::Record>();
  HeadlessBackend* backend = nullptr;
  std::optional<desktop::App> app;

  explicit Shell(std::string label) {
    auto owned = std::make_unique<HeadlessBackend>(record);
    backend = owned.get();
    desktop::AppBuilder builder(std::move(owned));
    builder.setup([label](desktop::App& a) -> Result<void> {
      desktop::WindowOptions options;
      options.label = label;
      options.url = *net::Url::parse("https://vault.nerova.group/passwords");
      auto window = a.create_window(std::move(options));
      if (!window) return std::unexpected(window.error());
      return {};
    });
    app = *std::move(builder).build(desktop::ShellConfig{});
    app->run_return({});
  }

  HeadlessBackend::WindowState& window() { return record->windows.begin()->second; }
};

TEST(FocusVaultWindow, RestoresThenFocusesWithTheLaunchToken) {
  const std::vector<instance::LaunchContext> launches{
      {"/somewhere", {"/usr/bin/nerova-vault"}, ""},
      {"/", {"/usr/bin/nerova-vault", "https://example.com", "--flag", "", "a|b"}, ""},
      {"/", {"/usr/bin/nerova-vault"}, "launcher-42-host_TIME1234"},
  };
  for (const auto& launch : launches) {
    Shell shell("vault");
    shell.backend->user_minimizes(shell.record->windows.begin()->first);
    shell.app->run_return({});
    ASSERT_TRUE(shell.window().minimized);

    focus_vault_window(*shell.app, launch);
    EXPECT_EQ(shell.window().unminimize_calls, 1);
    EXPECT_EQ(shell.window().focus_tokens, std::vector<std::string>{launch.activation_token});
    EXPECT_FALSE(shell.window().minimized);
    EXPECT_TRUE(shell.window().focused);
    EXPECT_EQ(shell.record->windows.size(), 1u) << "no second window for a later launch";
    EXPECT_EQ(shell.window().navigations.size(), 1u) << "no navigation for its arguments";
  }
}

TEST(FocusVaultWindow, DoesNothingWithoutAVaultWindow) {
  Shell shell("other");
  focus_vault_window(*shell.app, {"/", {"/usr/bin/nerova-vault"}, "token"});
  EXPECT_EQ(shell.window().unminimize_calls, 0);
  EXPECT_EQ(shell.window().focus_calls, 0);
}

}  // namespace
}  // namespace nerova
