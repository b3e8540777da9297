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
#include "update/installer.hpp"

namespace nerova::update {

namespace {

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

// ShellExecuteW's results of 32 and below that are system error codes under
// another name.
bool is_system_error(INT_PTR result) {
  switch (result) {
    case ERROR_FILE_NOT_FOUND:     // SE_ERR_FNF
    case ERROR_PATH_NOT_FOUND:     // SE_ERR_PNF
    case ERROR_ACCESS_DENIED:      // SE_ERR_ACCESSDENIED
    case ERROR_NOT_ENOUGH_MEMORY:  // SE_ERR_OOM
    case ERROR_BAD_FORMAT:
      return true;
    default:
      return false;
  }
}

// The rest are ShellExecuteW's own.
std::string describe_own_result(INT_PTR result) {
  const std::string code = " (ShellExecuteW result " + std::to_string(result) + ")";
  switch (result) {
    case 0:
      return "out of memory or resources" + code;
    case SE_ERR_SHARE:
      return "sharing violation" + code;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return "no application is associated with the file" + code;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return "the DDE transaction failed" + code;
    case SE_ERR_DLLNOTFOUND:
      return "a library was not found" + code;
    default:
      return "ShellExecuteW result " + std::to_string(result);
  }
}

}  // namespace

Result<void> start_installer(const InstallerCommand& command) {
  if (command.kind == InstallerKind::Deb) {
    return fail(InstallError::Unsupported, "a Debian package cannot be installed on Windows");
  }
  // No elevation asked for: an installer that needs it says so in its own
  // manifest, and the shell prompts for it.
  const HINSTANCE started = ShellExecuteW(nullptr, L"open", command.program.c_str(),
                                          command.parameters.c_str(), nullptr, SW_SHOW);
  // Not a module handle: a status that only shares the type for history's sake.
  const auto result = reinterpret_cast<INT_PTR>(started);
  if (result > 32) return {};
  const std::string what = "cannot start the installer " + from_native(command.program.native());
  if (is_system_error(result)) {
    const auto code = static_cast<DWORD>(result);
    return fail_system(static_cast<int>(code), what + ": " + system_message(code) + " (os error " +
                                                   std::to_string(code) + ")");
  }
  return fail(InstallError::StartFailed, what + ": " + describe_own_result(result));
}

}  // namespace nerova::update
