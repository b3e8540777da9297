// Test fixture, never shipped: stands in for an installer (and, copied as
// msiexec.exe, for the Windows Installer). It writes how it was started --
// its own path, its working folder, the raw command line and the argument
// vector, one per line in UTF-8 -- to the file named by
// NEROVA_INSTALLER_RECORD, a copy of its own executable beside it (".image"),
// and ends.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/win32/wide_text.hpp"

namespace {

std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

std::wstring module_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring current_directory() {
  std::wstring path(32768, L'\0');
  path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
  return path;
}

}  // namespace

int main() {
  const std::wstring record = environment_variable(L"NEROVA_INSTALLER_RECORD");
  if (record.empty()) return 2;

  std::vector<std::wstring> lines = {module_path(), current_directory(), GetCommandLineW()};
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; argv != nullptr && i < count; ++i) lines.emplace_back(argv[i]);
  LocalFree(argv);

  std::string text;
  for (const auto& line : lines) text += nerova::win32::to_utf8(line) + "\n";

  // Written aside and renamed, so a reader never sees half a record.
  const std::wstring part = record + L".part";
  const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size()) return 4;
  if (!MoveFileExW(part.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING)) return 5;
  // And the bytes this very process was started from, read through a
  // handle of its own while the program that started it may still hold the
  // file: what ran, byte for byte.
  return CopyFileW(module_path().c_str(), (record + L".image").c_str(), FALSE) ? 0 : 6;
}
