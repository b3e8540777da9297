#include "runtime_setup/win32/runtime_probe.hpp"

#include <windows.h>

#include <array>

namespace nerova::runtime_setup {

namespace {

// The stable channel's client key, where the runtime's updater records the
// installed version.
constexpr wchar_t CLIENT_KEY[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// "pv" as a non-empty version other than 0.0.0.0, which the updater leaves
// behind when the runtime was removed.
std::optional<std::wstring> read_version(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, CLIENT_KEY, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::array<wchar_t, 128> buffer{};
  DWORD size = sizeof(buffer);
  // RegGetValueW terminates the text it returns, unlike RegQueryValueExW.
  const LSTATUS status =
      RegGetValueW(key, nullptr, L"pv", RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  std::wstring version(buffer.data());
  if (version.empty() || version == L"0.0.0.0") return std::nullopt;
  return version;
}

}  // namespace

std::optional<std::wstring> installed_runtime_version() {
  // Machine-wide installs register in the 32-bit view (WOW6432Node on
  // 64-bit Windows); per-user ones under the user's own key.
  if (auto machine = read_version(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY)) return machine;
  return read_version(HKEY_CURRENT_USER, 0);
}

}  // namespace nerova::runtime_setup
