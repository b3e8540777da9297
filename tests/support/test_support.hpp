#pragma once
// Helpers shared by the test suites: temporary folders, base64, and
// signatures made by the real minisign tool with the committed test keys.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.hpp"

namespace nerova::testing {

// Collects diagnostic records while alive.
class CapturedDiagnostics {
 public:
  CapturedDiagnostics() {
    diag::set_sink([this](const diag::Record& record) { m_records.push_back(record); });
  }
  ~CapturedDiagnostics() { diag::set_sink({}); }
  CapturedDiagnostics(const CapturedDiagnostics&) = delete;
  CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

  [[nodiscard]] const std::vector<diag::Record>& records() const { return m_records; }

 private:
  std::vector<diag::Record> m_records;
};

// A fresh private folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

[[nodiscard]] std::string base64(std::string_view bytes);
[[nodiscard]] std::string unbase64(std::string_view text);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The committed test keys: "nerova-test" and "nerova-test-other".
[[nodiscard]] std::filesystem::path test_key(std::string_view name, std::string_view extension);
// Base64 of the test public key file, as the updater settings carry it.
[[nodiscard]] std::string test_pubkey(std::string_view name = "nerova-test");

enum class SignatureFormat { Prehashed, Legacy };

// Signs `package` with `minisign -S` and returns the signature file's text.
[[nodiscard]] std::string minisign_sign(std::span<const std::uint8_t> package,
                                        std::string_view trusted_comment,
                                        SignatureFormat format = SignatureFormat::Prehashed,
                                        std::string_view key = "nerova-test");

// Sets (or, with no value, removes) a variable of this process's environment.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// Runs a program with arguments; returns its exit status (-1 if it could not run).
int run_program(const std::vector<std::string>& args);

}  // namespace nerova::testing
