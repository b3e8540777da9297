#include "base/win32/user_account.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdint>
#include <vector>

#include "base/unique_handle.hpp"

namespace nerova::win32 {

namespace {

BOOL close_token(HANDLE token) noexcept {
  return CloseHandle(token);
}
HLOCAL free_local(HLOCAL memory) noexcept {
  return LocalFree(memory);
}
using Token = UniqueHandle<HANDLE, close_token>;
using LocalText = UniqueHandle<HLOCAL, free_local>;

std::unexpected<Error> system_failure(DWORD code, std::string what) {
  return fail_system(static_cast<int>(code),
                     std::move(what) + " (os error " + std::to_string(code) + ")");
}

}  // namespace

Result<std::wstring> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return system_failure(GetLastError(), "cannot open the process token");
  }
  const Token token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return system_failure(GetLastError(), "cannot read the process token's user");
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid,
                              &text)) {
    return system_failure(GetLastError(), "cannot name the process token's user");
  }
  const LocalText owned(text);
  return std::wstring(text);
}

}  // namespace nerova::win32
