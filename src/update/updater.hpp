#pragma once
// The update component: validates its settings while the application is
// built and owns the install operation used at exit.
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "desktop/app.hpp"
#include "update/pending_update.hpp"
#include "update/settings.hpp"

namespace nerova::update {

inline constexpr std::string_view UPDATER_COMPONENT = "updater";

// Starts the installer for a staged update. Does not return when it started
// one (the process has ended); otherwise returns why not.
using InstallOperation = std::function<Result<void>(const desktop::App&, StagedUpdate)>;

// The platform's installer hand-off.
Result<void> install_update(const desktop::App& app, StagedUpdate staged);

// Application state registered by the component.
struct Updater {
  UpdaterSettings settings;
  InstallOperation install;
};

class UpdaterComponent final : public desktop::Component {
 public:
  explicit UpdaterComponent(InstallOperation install = install_update)
      : m_install(std::move(install)) {}

  [[nodiscard]] std::string_view name() const override { return UPDATER_COMPONENT; }
  Result<void> initialize(desktop::App& app, const nlohmann::json* settings) override;

 private:
  InstallOperation m_install;
};

}  // namespace nerova::update
