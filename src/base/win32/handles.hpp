#pragma once
// Owners of what the system hands out (kernel handles, LocalAlloc memory) and
// the one shape of a failed system call, for every Windows folder.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "base/unique_handle.hpp"

namespace nerova::win32 {

inline BOOL close_kernel_handle(HANDLE handle) noexcept {
  return CloseHandle(handle);
}
inline HLOCAL free_local(HLOCAL memory) noexcept {
  return LocalFree(memory);
}

// A file, folder, token or mutex handle. Null when there is none: calls that
// report failure with INVALID_HANDLE_VALUE are mapped to null by the caller.
using KernelHandle = UniqueHandle<HANDLE, close_kernel_handle>;
// Memory the system allocated with LocalAlloc for the caller to free.
using LocalMemory = UniqueHandle<HLOCAL, free_local>;

// A failed system call: its code, and `what` with the code appended, as the
// logs have always shown it.
[[nodiscard]] inline std::unexpected<Error> system_failure(DWORD code, const std::string& what) {
  return fail_system(static_cast<int>(code), what + " (os error " + std::to_string(code) + ")");
}

}  // namespace nerova::win32
