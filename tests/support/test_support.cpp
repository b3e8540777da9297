#include "support/test_support.hpp"

#include <fstream>
#include <iterator>
#include <random>

namespace nerova::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A new name each time, created exclusively and then made private, so no
  // two fixtures (or runs) ever share a folder.
  std::random_device random;
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  if (error) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = parent / ("nerova-test-" + std::to_string(random()));
    if (!fs::create_directory(candidate, error)) continue;
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
    m_path = candidate;
    return;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!m_path.empty()) fs::remove_all(m_path, ignored);
}

std::string base64(std::string_view bytes) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = group << 8 | (i + j < bytes.size() ? static_cast<std::uint8_t>(bytes[i + j]) : 0U);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= (bytes.size() - i) ? ALPHABET[group >> (18 - 6 * j) & 63U] : '=';
    }
  }
  return out;
}

std::string unbase64(std::string_view text) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto value = ALPHABET.find(c);
    if (value == std::string_view::npos) break;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFFU);
    }
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

fs::path test_key(std::string_view name, std::string_view extension) {
  return fs::path(NEROVA_FIXTURES_DIR) / "minisign" / (std::string(name) + std::string(extension));
}

std::string test_pubkey(std::string_view name) {
  return base64(read_file(test_key(name, ".pub")));
}

std::string minisign_sign(std::span<const std::uint8_t> package, std::string_view trusted_comment,
                          SignatureFormat format, std::string_view key) {
  TempDir dir;
  const fs::path file = dir.path() / "package.bin";
  const fs::path signature = dir.path() / "package.bin.minisig";
  write_file(file, package);
  std::vector<std::string> args = {"minisign", "-S",
                                   "-s",       test_key(key, ".key").string(),
                                   "-m",       file.string(),
                                   "-x",       signature.string(),
                                   "-t",       std::string(trusted_comment)};
  if (format == SignatureFormat::Legacy) args.emplace_back("-l");
  if (run_program(args) != 0) return {};
  return read_file(signature);
}

}  // namespace nerova::testing
