// A stand-in for Microsoft's WebView2 bootstrapper, for the installer's tests:
// appends its command line to the file named by NEROVA_BOOTSTRAPPER_RECORD
// and registers a runtime version for the user, as a per-user install of the
// real runtime does. The test signs it (or not) before serving it.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  wchar_t record[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"NEROVA_BOOTSTRAPPER_RECORD", record, MAX_PATH) == 0) return 3;
  FILE* file = _wfopen(record, L"ab");
  if (file == nullptr) return 4;
  const std::wstring line = std::wstring(GetCommandLineW()) + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), size, nullptr, nullptr);
  std::fputs(utf8.c_str(), file);
  std::fclose(file);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\EdgeUpdate\\Clients\\"
                      L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                      0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return 5;
  }
  constexpr wchar_t VERSION[] = L"131.0.2903.112";
  const LSTATUS status = RegSetValueExW(key, L"pv", 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(VERSION), sizeof(VERSION));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : 6;
}
