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
  const UpdaterSettings& settings = update.settings;

  // The bytes sat in memory since the download; check them once more before
  // anything reaches the disk.
  if (auto verified = verify_signature(staged.package, update.signature, settings, update.version);
      !verified) {
    return std::unexpected(verified.error().to_error());
  }
  const auto kind = recognise_installer(staged.package);
  if (!kind) {
    return fail(InstallError::InvalidPackageFormat,
                "the package is not an NSIS installer, an MSI database or a Debian package");
  }

  const std::string& product = update.product_name;
  auto temp = user_temp_directory();
  if (!temp) return std::unexpected(temp.error());
  auto folder = create_update_folder(*temp, update_folder_prefix(product, update.version));
  if (!folder) return std::unexpected(folder.error());
  const auto installer = *folder / to_native(installer_file_name(product, update.version, *kind));
  if (auto written = write_new_file(installer, staged.package); !written) return written;

  app.cleanup_before_exit();
  const auto command = installer_command(*kind, settings.windows.install_mode,
                                         update.installer_args, installer, system_root());
  if (auto started = start_installer(command); !started) {
    remove_file(installer);  // the folder stays
    return started;
  }
  // The installer must find the program gone.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace nerova::update
