#include "update/updater.hpp"

namespace nerova::update {

namespace {
constexpr std::string_view DOMAIN = "updater";
enum class UpdaterError { SettingsRejected = 1, Unsupported, AlreadyRegistered };
}  // namespace

Result<void> UpdaterComponent::initialize(desktop::App& app, const nlohmann::json* settings) {
  static const nlohmann::json NO_SETTINGS = nlohmann::json::object();
  auto read = read_updater_settings(settings != nullptr ? *settings : NO_SETTINGS);
  if (!read) return fail(DOMAIN, UpdaterError::SettingsRejected, read.error().describe());
  if (!app.manage<Updater>(Updater{*std::move(read), m_install})) {
    return fail(DOMAIN, UpdaterError::AlreadyRegistered, "the updater is registered twice");
  }
  return {};
}

// The Linux build checks, downloads and verifies, but has no package kind to
// install yet; the program then ends normally.
Result<void> install_update(const desktop::App& /*app*/, StagedUpdate /*staged*/) {
  return fail(DOMAIN, UpdaterError::Unsupported, "installing updates is not supported on this platform");
}

}  // namespace nerova::update
