// The stack protector as the Windows build links it, seen from a process:
//   nerova-stack-guard-probe guard          prints the guard value (hex), exits 0
//   nerova-stack-guard-probe smash          overruns a stack buffer
//   nerova-stack-guard-probe status <mode>  runs itself with <mode> and prints
//                                           that process's exit status (hex)
// The last form reads the whole 32-bit status, which Wine's own exit code
// would cut to its low byte.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" std::uintptr_t __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier)

namespace {

// Far past the buffer, its guard and the return address.
volatile std::size_t overrun_length = 256;

__attribute__((noinline)) int overrun() {
  char buffer[16];
  volatile char* out = buffer;
  for (std::size_t i = 0; i < overrun_length; ++i) out[i] = 'x';
  return out[3];
}

int exit_status_of(const char* mode) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 2;
  std::wstring command = L"\"" + std::wstring(self) + L"\" ";
  for (const char* c = mode; *c != '\0'; ++c) command += static_cast<wchar_t>(*c);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%08lx\n", status);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "guard") == 0) {
    std::printf("%016llx\n", static_cast<unsigned long long>(__stack_chk_guard));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "smash") == 0) return overrun();
  if (argc == 3 && std::strcmp(argv[1], "status") == 0) return exit_status_of(argv[2]);
  std::fputs("usage: nerova-stack-guard-probe guard | smash | status <mode>\n", stderr);
  return 2;
}
