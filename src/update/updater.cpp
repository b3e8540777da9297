#include "update/updater.hpp"

#include <cstdio>
#include <cstdlib>

#include "update/installer.hpp"
#include "update/signature.hpp"

namespace nerova::update {

namespace {
enum class UpdaterError { SettingsRejected = 1, AlreadyRegistered };
constexpr ErrorDomain error_domain(UpdaterError) {
  return ErrorDomain::Updater;
}
}  // namespace

Result<void> UpdaterComponent::initialize(desktop::App& app, const nlohmann::json* settings) {
  static const nlohmann::json NO_SETTINGS = nlohmann::json::object();
  auto read = read_updater_settings(settings != nullptr ? *settings : NO_SETTINGS);
  if (!read) return fail(UpdaterError::SettingsRejected, read.error().describe());
  if (!app.manage<Updater>(Updater{*std::move(read), m_hooks})) {
    return fail(UpdaterError::AlreadyRegistered, "the updater is registered twice");
  }
  return {};
}

Result<void> install_update(const desktop::App& app, StagedUpdate staged) {
  // Everything the hand-off needs travels with the update: the client that
  // found it is long gone.
  const AvailableUpdate& update = staged.update;

  // The bytes sat in memory since the download; check them once more before
  // anything reaches the disk.
  if (auto verified =
          verify_signature(staged.package, update.signature, update.settings, update.version);
      !verified) {
    return std::unexpected(verified.error().to_error());
  }
  const auto kind = recognise_installer(staged.package);
  if (!kind) {
    return fail(InstallError::InvalidPackageFormat,
                "the package is not an NSIS installer, an MSI database or a Debian package");
  }
  if (auto accepted = accept_installer_kind(*kind); !accepted) return accepted;
  // Held by the platform from here until the installer has started.
  auto prepared = prepare_installer(update, staged.package, *kind);
  if (!prepared) return std::unexpected(prepared.error());

  app.cleanup_before_exit();
  if (auto started = start_installer(**prepared); !started) return started;
  // The installer must find the program gone.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace nerova::update
