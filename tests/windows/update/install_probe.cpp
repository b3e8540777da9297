// Test program: the install operation as the exit handler calls it, in a
// process of its own, because a started installer ends that process.
//
//   nerova-install-probe <package> <signature file> <public key file> <mode>
//                        <outcome file> [--tamper] [--remove-in-cleanup]
//                        [--system-root <folder>] [-- <installerArgs>...]
//
// --system-root sets SYSTEMROOT in the probe's own environment: Wine sets
// that variable afresh in every process it starts, whatever the parent had.
//
// Exit code 0 means the installer was started (the operation ended the
// process); otherwise the probe writes the outcome -- a short kind on the
// first line, the error's description on the second -- and exits with 3.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/win32/wide_text.hpp"
#include "desktop/headless/headless_backend.hpp"
#include "support/test_support.hpp"
#include "update/installer.hpp"
#include "update/signature.hpp"

namespace {

namespace fs = std::filesystem;
using nerova::win32::to_utf8;
using namespace nerova;

std::vector<std::wstring> arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + (argv != nullptr ? count : 0));
  LocalFree(argv);
  return args;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  const std::string text = testing::read_file(file);
  return {text.begin(), text.end()};
}

// Other software deleting the written installer before it starts: the exit
// clean-up runs between writing and starting, so it stands in for that.
void remove_written_installers() {
  std::error_code error;
  const auto temp = update::user_temp_directory();
  if (!temp) return;
  for (const auto& folder : fs::directory_iterator(*temp, error)) {
    if (!folder.path().filename().native().starts_with(L"Nerova Vault-0.2.0-updater-")) continue;
    for (const auto& file : fs::directory_iterator(folder.path(), error)) {
      update::remove_file(file.path());
    }
  }
}

std::string outcome_kind(const Error& error) {
  if (auto code = error.system_code()) return "os-error " + std::to_string(*code);
  switch (error.code_as<update::InstallError>().value_or(update::InstallError{})) {
    case update::InstallError::InvalidPackageFormat:
      return "invalid-format";
    case update::InstallError::FileSystem:
      return "file-system";
    case update::InstallError::StartFailed:
      return "start-failed";
    case update::InstallError::Unsupported:
      return "unsupported";
  }
  return error.code_as<update::SignatureError>() ? "signature" : "other";
}

}  // namespace

int main() {
  const auto args = arguments();
  if (args.size() < 6) return 2;
  const fs::path outcome_file = args[5];
  bool tamper = false;
  bool remove_in_cleanup = false;
  std::vector<std::string> installer_args;
  for (std::size_t i = 6; i < args.size(); ++i) {
    if (args[i] == L"--") {
      for (++i; i < args.size(); ++i) installer_args.push_back(to_utf8(args[i]));
    } else if (args[i] == L"--tamper") {
      tamper = true;
    } else if (args[i] == L"--remove-in-cleanup") {
      remove_in_cleanup = true;
    } else if (args[i] == L"--system-root" && i + 1 < args.size()) {
      SetEnvironmentVariableW(L"SYSTEMROOT", args[++i].c_str());
    } else {
      return 2;
    }
  }

  auto settings = update::read_updater_settings(
      nlohmann::json{{"pubkey", testing::base64(testing::read_file(fs::path(args[3])))},
                     {"requireSignedVersion", true},
                     {"windows", {{"installMode", to_utf8(args[4])}}}});
  if (!settings) return 2;

  update::StagedUpdate staged;
  staged.update.version = "0.2.0";
  staged.update.product_name = "Nerova Vault";
  staged.update.settings = *settings;
  staged.update.installer_args = installer_args;
  staged.update.signature = testing::base64(testing::read_file(fs::path(args[2])));
  staged.package = read_bytes(fs::path(args[1]));
  if (tamper && !staged.package.empty()) staged.package.back() ^= 1;

  desktop::AppBuilder builder(std::make_unique<desktop::HeadlessBackend>(
      std::make_shared<desktop::HeadlessBackend::Record>()));
  auto app = std::move(builder).build(desktop::ShellConfig{});
  if (!app) return 2;
  if (remove_in_cleanup) {
    app->add_resource("other software",
                      std::shared_ptr<void>(nullptr, [](void*) { remove_written_installers(); }));
  }

  const auto result = update::install_update(*app, std::move(staged));
  // Only reached when no installer was started.
  std::ofstream out(outcome_file, std::ios::binary);
  if (result) {
    out << "returned without an error\n";
  } else {
    out << outcome_kind(result.error()) << "\n" << result.error().describe() << "\n";
  }
  return 3;
}
