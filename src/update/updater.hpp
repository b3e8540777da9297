#pragma once
// The update component: validates its settings while the application is
// built and owns the install operation used at exit.
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "desktop/app.hpp"
#include "update/pending_update.hpp"
#include "update/settings.hpp"
#include "update/update_task.hpp"

namespace nerova::update {

inline constexpr std::string_view UPDATER_COMPONENT = "updater";

// Starts the installer for a staged update. Does not return when it started
// one (the process has ended); otherwise returns why not.
using InstallOperation = std::function<Result<void>(const desktop::App&, StagedUpdate)>;

// Starts the background update check without waiting for it.
using TaskStarter = std::function<void(const desktop::App&)>;

// The platform's installer hand-off.
Result<void> install_update(const desktop::App& app, StagedUpdate staged);

// What the component does at the two ends of a run; tests replace them.
struct UpdaterHooks {
  InstallOperation install = install_update;
  TaskStarter start_task = [](const desktop::App& app) { start_update_task(app); };
};

// Application state registered by the component.
struct Updater {
  UpdaterSettings settings;
  UpdaterHooks hooks;
};

class UpdaterComponent final : public desktop::Component {
 public:
  explicit UpdaterComponent(UpdaterHooks hooks = {}) : m_hooks(std::move(hooks)) {}

  [[nodiscard]] std::string_view name() const override { return UPDATER_COMPONENT; }
  Result<void> initialize(desktop::App& app, const nlohmann::json* settings) override;

 private:
  UpdaterHooks m_hooks;
};

}  // namespace nerova::update
