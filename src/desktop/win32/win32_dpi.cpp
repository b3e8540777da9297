// Sizes in logical pixels become physical pixels at the window's own DPI.
//
// The executable's manifest declares no DPI awareness, so the process asks
// for per-monitor awareness (version 2) itself, before its first window.
// The functions involved arrived in different Windows 10 releases, so each
// is looked up at run time, with the older mechanism as a fallback.
#include <cmath>

#include "desktop/win32/win32_internal.hpp"

namespace nerova::desktop::win32 {
namespace {

constexpr UINT DEFAULT_DPI = 96;
constexpr double MAX_PIXELS = 100000;

using SetAwarenessContext = BOOL(WINAPI*)(HANDLE);
using SetProcessAwareness = HRESULT(WINAPI*)(int);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
HANDLE awareness_context(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}
constexpr std::intptr_t PER_MONITOR_AWARE_V2 = -4;
constexpr std::intptr_t PER_MONITOR_AWARE = -3;
constexpr int PROCESS_PER_MONITOR_DPI_AWARE_VALUE = 2;

template <class Fn>
Fn load_function(HMODULE module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  // Through void(*)(), the one function type any other converts to cleanly.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

HMODULE user32() noexcept {
  return GetModuleHandleW(L"user32.dll");
}

}  // namespace

void enable_per_monitor_dpi_awareness() noexcept {
  if (const auto set_context =
          load_function<SetAwarenessContext>(user32(), "SetProcessDpiAwarenessContext")) {
    if (set_context(awareness_context(PER_MONITOR_AWARE_V2)) != FALSE) return;
    if (set_context(awareness_context(PER_MONITOR_AWARE)) != FALSE) return;
  }
  // Windows 8.1: per-monitor version 1 through shcore.
  if (const HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    const auto set_awareness = load_function<SetProcessAwareness>(shcore, "SetProcessDpiAwareness");
    const bool done =
        set_awareness != nullptr && SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE_VALUE));
    FreeLibrary(shcore);
    if (done) return;
  }
  SetProcessDPIAware();
}

UINT dpi_of(HWND hwnd) noexcept {
  static const auto get_dpi = load_function<GetDpiForWindowFn>(user32(), "GetDpiForWindow");
  if (get_dpi != nullptr && hwnd != nullptr) {
    if (const UINT dpi = get_dpi(hwnd); dpi != 0) return dpi;
  }
  UINT dpi = DEFAULT_DPI;
  if (const HDC screen = GetDC(nullptr)) {
    const int reported = GetDeviceCaps(screen, LOGPIXELSX);
    if (reported > 0) dpi = static_cast<UINT>(reported);
    ReleaseDC(nullptr, screen);
  }
  return dpi;
}

SIZE window_size_for_client(HWND hwnd, SIZE client, UINT dpi) noexcept {
  static const auto adjust = load_function<AdjustForDpi>(user32(), "AdjustWindowRectExForDpi");
  RECT rect{0, 0, client.cx, client.cy};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  const BOOL has_menu = GetMenu(hwnd) != nullptr ? TRUE : FALSE;
  if (adjust == nullptr || adjust(&rect, style, has_menu, ex_style, dpi) == FALSE) {
    AdjustWindowRectEx(&rect, style, has_menu, ex_style);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LONG to_physical(double logical, UINT dpi) noexcept {
  if (!std::isfinite(logical) || logical < 1) return 1;
  const double physical = std::round(logical * static_cast<double>(dpi) / DEFAULT_DPI);
  return static_cast<LONG>(std::clamp(physical, 1.0, MAX_PIXELS));
}

}  // namespace nerova::desktop::win32
