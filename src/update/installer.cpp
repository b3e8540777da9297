#include "update/installer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <utility>

#include "update/signature.hpp"

namespace nerova::update {

namespace {
constexpr std::array<std::uint8_t, 8> COMPOUND_FILE_SIGNATURE = {0xD0, 0xCF, 0x11, 0xE0,
                                                                 0xA1, 0xB1, 0x1A, 0xE1};
// An ar archive, and the name of a .deb's first member.
constexpr std::string_view AR_MAGIC = "!<arch>\n";
constexpr std::string_view DEB_FIRST_MEMBER = "debian-binary";
// Enough to step past any run of collisions without looping for ever.
constexpr int MAX_FOLDER_ATTEMPTS = 64;
}  // namespace

std::optional<InstallerKind> recognise_installer(std::span<const std::uint8_t> package) {
  if (package.size() >= 2 && package[0] == 'M' && package[1] == 'Z') return InstallerKind::Nsis;
  if (package.size() >= COMPOUND_FILE_SIGNATURE.size() &&
      std::equal(COMPOUND_FILE_SIGNATURE.begin(), COMPOUND_FILE_SIGNATURE.end(), package.begin())) {
    return InstallerKind::Msi;
  }
  const auto starts_with_text = [&](std::size_t offset, std::string_view text) {
    return package.size() >= offset + text.size() &&
           std::equal(text.begin(), text.end(),
                      package.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (starts_with_text(0, AR_MAGIC) && starts_with_text(AR_MAGIC.size(), DEB_FIRST_MEMBER)) {
    return InstallerKind::Deb;
  }
  return std::nullopt;
}

std::string_view installer_extension(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Nsis:
      return ".exe";
    case InstallerKind::Msi:
      return ".msi";
    case InstallerKind::Deb:
      return ".deb";
  }
  return ".exe";
}

std::string update_folder_prefix(std::string_view product, std::string_view version) {
  return std::string(product) + "-" + std::string(version) + "-updater-";
}

std::string installer_file_name(std::string_view product, std::string_view version,
                                InstallerKind kind) {
  return std::string(product) + "-" + std::string(version) + "-installer" +
         std::string(installer_extension(kind));
}

std::string random_suffix() {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = ALPHABET[pick(device)];
  return suffix;
}

Result<std::filesystem::path> create_update_folder(const std::filesystem::path& parent,
                                                   std::string_view prefix,
                                                   const RandomSuffix& suffix) {
  for (int attempt = 0; attempt < MAX_FOLDER_ATTEMPTS; ++attempt) {
    auto folder = parent / to_native(std::string(prefix) + suffix());
    auto created = create_new_folder(folder);
    if (!created) return std::unexpected(created.error());
    if (*created) return folder;
  }
  return fail(InstallError::FileSystem, "no free folder name in " + from_native(parent.native()));
}

namespace {

std::optional<std::string_view> nsis_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return std::nullopt;
    case InstallMode::Quiet:
      return "/S";
    case InstallMode::Passive:
      return "/P";
  }
  return std::nullopt;
}

std::string_view msi_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return "/qb+";
    case InstallMode::Quiet:
      return "/quiet";
    case InstallMode::Passive:
      return "/passive";
  }
  return "/passive";
}

NativeText joined(const std::vector<NativeText>& parameters) {
  NativeText text;
  for (const auto& parameter : parameters) {
    if (!text.empty()) text += NativeText::value_type{' '};
    text += parameter;
  }
  return text;
}

}  // namespace

InstallerCommand installer_command(InstallerKind kind, InstallMode mode,
                                   const std::vector<std::string>& installer_args,
                                   const std::filesystem::path& installer,
                                   const std::optional<NativeText>& system_root) {
  std::vector<NativeText> parameters;
  InstallerCommand command;
  command.kind = kind;
  command.package = installer;
  if (kind == InstallerKind::Deb) {
    command.program = to_native("pkexec");
    // No textual agent of pkexec's own: there is no terminal to ask on.
    command.arguments = {to_native("--disable-internal-agent"), to_native("/usr/bin/apt-get"),
                         to_native("install"), to_native("-y"), installer.native()};
    command.parameters = joined(command.arguments);
    return command;
  }
  if (kind == InstallerKind::Nsis) {
    command.program = installer;
    if (auto argument = nsis_argument(mode)) parameters.push_back(to_native(*argument));
    parameters.push_back(to_native("/UPDATE"));
  } else {
    command.program = system_root ? *system_root + to_native("\\System32\\msiexec.exe")
                                  : to_native("msiexec.exe");
    parameters.push_back(to_native("/i"));
    parameters.push_back(to_native("\"") + installer.native() + to_native("\""));
    parameters.push_back(to_native(msi_argument(mode)));
    parameters.push_back(to_native("/promptrestart"));
  }
  for (const auto& argument : installer_args) parameters.push_back(to_native(argument));
  command.parameters = joined(parameters);
  command.arguments = std::move(parameters);
  return command;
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
    return std::unexpected(verified.error());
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
