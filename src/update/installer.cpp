#include "update/installer.hpp"

#include <array>
#include <fstream>
#include <random>

namespace nerova::update {

namespace {
constexpr std::array<std::uint8_t, 8> COMPOUND_FILE_SIGNATURE = {0xD0, 0xCF, 0x11, 0xE0,
                                                                 0xA1, 0xB1, 0x1A, 0xE1};
// Enough to step past any run of collisions without looping for ever.
constexpr int MAX_FOLDER_ATTEMPTS = 64;
}  // namespace

std::optional<InstallerKind> recognise_installer(std::span<const std::uint8_t> package) {
  if (package.size() >= 2 && package[0] == 'M' && package[1] == 'Z') return InstallerKind::Nsis;
  if (package.size() >= COMPOUND_FILE_SIGNATURE.size() &&
      std::equal(COMPOUND_FILE_SIGNATURE.begin(), COMPOUND_FILE_SIGNATURE.end(), package.begin())) {
    return InstallerKind::Msi;
  }
  return std::nullopt;
}

std::string_view installer_extension(InstallerKind kind) {
  return kind == InstallerKind::Nsis ? ".exe" : ".msi";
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
    const auto folder = parent / (std::string(prefix) + suffix());
    std::error_code error;
    // create_directory reports false, not an error, when the name is taken.
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) {
      return fail(InstallError::FileSystem,
                  "cannot create " + folder.string() + ": " + error.message());
    }
  }
  return fail(InstallError::FileSystem, "no free folder name in " + parent.string());
}

Result<void> write_new_file(const std::filesystem::path& file,
                            std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::noreplace);
  if (!out) return fail(InstallError::FileSystem, "cannot create " + file.string());
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return fail(InstallError::FileSystem, "cannot write " + file.string());
  }
  return {};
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

}  // namespace

InstallerCommand installer_command(InstallerKind kind, InstallMode mode,
                                   const std::vector<std::string>& installer_args,
                                   const std::filesystem::path& installer,
                                   const std::optional<std::string>& system_root) {
  std::vector<std::string> parameters;
  InstallerCommand command;
  if (kind == InstallerKind::Nsis) {
    command.program = installer.string();
    if (auto argument = nsis_argument(mode)) parameters.emplace_back(*argument);
    parameters.emplace_back("/UPDATE");
  } else {
    command.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    parameters.emplace_back("/i");
    parameters.push_back("\"" + installer.string() + "\"");
    parameters.emplace_back(msi_argument(mode));
    parameters.emplace_back("/promptrestart");
  }
  parameters.insert(parameters.end(), installer_args.begin(), installer_args.end());
  for (const auto& parameter : parameters) {
    if (!command.parameters.empty()) command.parameters += ' ';
    command.parameters += parameter;
  }
  return command;
}

}  // namespace nerova::update
