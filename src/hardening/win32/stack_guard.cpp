// The stack protector's guard value and failure handler for the Windows
// build, linked into every executable and DLL in place of libssp's.
//
// libssp seeds the guard through the CryptoAPI (CryptAcquireContext and
// CryptGenRandom), which loads rsaenh, crypt32 and bcrypt into every process
// before main: a later launch that only hands its arguments over would pay
// for them each time. RtlGenRandom reads the system's generator without any
// of them.
//
// This file is compiled without the stack protector (cmake/Hardening.cmake):
// the seeding function replaces the very value its own epilogue would check.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

extern "C" {

// RtlGenRandom, exported by advapi32 under this name.
BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

// Whatever runs before the seed (the C runtime's start-up is not built with
// the protector) compares against this; any value serves until then.
std::uintptr_t __stack_chk_guard = 0x2f8a'46c1'd35e'b097U;  // NOLINT(bugprone-reserved-identifier)

[[noreturn]] void __stack_chk_fail();  // NOLINT(bugprone-reserved-identifier)
}

namespace {

// The status Windows gives a process ended by a failed stack cookie check.
constexpr DWORD STACK_BUFFER_OVERRUN = 0xC0000409;

// Should the generator ever fail, a guard that differs per process and per
// run is still far better than a fixed one.
std::uintptr_t fallback_seed() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uintptr_t seed = static_cast<std::uintptr_t>(counter.QuadPart);
  seed ^= (static_cast<std::uintptr_t>(now.dwHighDateTime) << 32U) | now.dwLowDateTime;
  seed ^= static_cast<std::uintptr_t>(GetCurrentProcessId()) << 16U;
  seed ^= static_cast<std::uintptr_t>(GetCurrentThreadId()) << 40U;
  seed ^= reinterpret_cast<std::uintptr_t>(&counter);
  return seed;
}

// The earliest constructor priority: the guard changes before any
// constructor or function built with the protector has a frame open.
__attribute__((constructor(101))) void seed_stack_guard() {
  std::uintptr_t seed = 0;
  if (!SystemFunction036(&seed, sizeof seed) || seed == 0) seed = fallback_seed();
  __stack_chk_guard = seed;
}

}  // namespace

// A failed check means this thread's stack is no longer ours to trust: end
// the process at once, without unwinding, handlers or output. The fast-fail
// interrupt bypasses every exception handler and reports to the system;
// where it is missing, termination with the same status.
extern "C" void __stack_chk_fail() {
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
  }
  TerminateProcess(GetCurrentProcess(), STACK_BUFFER_OVERRUN);
  for (;;) Sleep(INFINITE);
}
