#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <string_view>

#include "base/unique_handle.hpp"
#include "base/utf.hpp"
#include "base/win32/wide_text.hpp"
#include "update/installer.hpp"

namespace nerova::update {

namespace {

using win32::to_wide;

HLOCAL free_local(HLOCAL memory) noexcept {
  return LocalFree(memory);
}

// The system's own wording of an error code, without the line break it ends with.
std::string system_message(DWORD code) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const UniqueHandle<HLOCAL, free_local> owned(raw);
  if (length == 0 || raw == nullptr) return "system error " + std::to_string(code);
  std::u16string text(raw, raw + length);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  return utf::utf16_to_utf8(text);
}

// ShellExecuteW's results of 32 and below: some are system error codes under
// another name, the rest are its own.
std::string describe_result(INT_PTR result) {
  const std::string code = std::to_string(result);
  switch (result) {
    case ERROR_FILE_NOT_FOUND:     // SE_ERR_FNF
    case ERROR_PATH_NOT_FOUND:     // SE_ERR_PNF
    case ERROR_ACCESS_DENIED:      // SE_ERR_ACCESSDENIED
    case ERROR_NOT_ENOUGH_MEMORY:  // SE_ERR_OOM
    case ERROR_BAD_FORMAT:
      return system_message(static_cast<DWORD>(result)) + " (os error " + code + ")";
    case 0:
      return "out of memory or resources (ShellExecuteW result 0)";
    case SE_ERR_SHARE:
      return "sharing violation (ShellExecuteW result " + code + ")";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return "no application is associated with the file (ShellExecuteW result " + code + ")";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return "the DDE transaction failed (ShellExecuteW result " + code + ")";
    case SE_ERR_DLLNOTFOUND:
      return "a library was not found (ShellExecuteW result " + code + ")";
    default:
      return "ShellExecuteW result " + code;
  }
}

}  // namespace

Result<void> start_installer(const InstallerCommand& command) {
  const std::wstring program = to_wide(command.program);
  const std::wstring parameters = to_wide(command.parameters);
  // No elevation asked for: an installer that needs it says so in its own
  // manifest, and the shell prompts for it.
  const HINSTANCE started =
      ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW);
  // Not a module handle: a status that only shares the type for history's sake.
  const auto result = reinterpret_cast<INT_PTR>(started);
  if (result > 32) return {};
  return fail(InstallError::StartFailed,
              "cannot start the installer " + command.program + ": " + describe_result(result));
}

}  // namespace nerova::update
