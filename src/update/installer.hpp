#pragma once
// The last step of an update: the verified package becomes an installer file
// in a new temporary folder, and the installer is started as the program ends.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "update/settings.hpp"

namespace nerova::update {

enum class InstallerKind { Nsis, Msi };

enum class InstallError {
  InvalidPackageFormat = 1,
  FileSystem,
  StartFailed,
  Unsupported,
};
[[nodiscard]] constexpr ErrorDomain error_domain(InstallError) {
  return ErrorDomain::Installer;
}

// By the package's first bytes: "MZ" first, then the compound-file signature.
[[nodiscard]] std::optional<InstallerKind> recognise_installer(
    std::span<const std::uint8_t> package);
[[nodiscard]] std::string_view installer_extension(InstallerKind kind);

// "<product>-<version>-updater-" followed by the random part.
[[nodiscard]] std::string update_folder_prefix(std::string_view product, std::string_view version);
// "<product>-<version>-installer.exe" or ".msi".
[[nodiscard]] std::string installer_file_name(std::string_view product, std::string_view version,
                                              InstallerKind kind);

// Six letters or digits.
using RandomSuffix = std::function<std::string()>;
[[nodiscard]] std::string random_suffix();

// Creates a new folder in `parent`; a name that is taken is never reused.
Result<std::filesystem::path> create_update_folder(const std::filesystem::path& parent,
                                                   std::string_view prefix,
                                                   const RandomSuffix& suffix = random_suffix);

// Writes `bytes` to a file that must not exist yet, in one pass.
Result<void> write_new_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

struct InstallerCommand {
  std::string program;
  std::string parameters;
};

// The program to start and its parameter string. `system_root` is the
// SYSTEMROOT variable, when set and valid text.
[[nodiscard]] InstallerCommand installer_command(InstallerKind kind, InstallMode mode,
                                                 const std::vector<std::string>& installer_args,
                                                 const std::filesystem::path& installer,
                                                 const std::optional<std::string>& system_root);

// Starts the installer without waiting for it. Platform code.
Result<void> start_installer(const InstallerCommand& command);

}  // namespace nerova::update
