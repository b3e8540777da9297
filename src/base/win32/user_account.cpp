#include "base/win32/user_account.hpp"

#include "base/win32/handles.hpp"
// After windows.h (through handles.hpp), which it needs.
#include <sddl.h>

#include <cstdint>
#include <vector>

namespace nerova::win32 {

Result<std::wstring> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return system_failure(GetLastError(), "cannot open the process token");
  }
  const KernelHandle token(raw);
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
  const LocalMemory owned(text);
  return std::wstring(text);
}

Result<LocalMemory> owner_only_descriptor(std::wstring_view also_allowed) {
  const auto user = current_user_sid();
  if (!user) return std::unexpected(user.error());
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *user + L")" + std::wstring(also_allowed);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return system_failure(GetLastError(), "cannot build an owner-only access list");
  }
  return LocalMemory(descriptor);
}

}  // namespace nerova::win32
