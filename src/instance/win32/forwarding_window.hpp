#pragma once
// The first instance's hidden top-level window through which later launches
// reach it with WM_COPYDATA. Later launches find it by class name and title,
// so both are part of the protocol between builds, and so are its message
// tags and answers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

#include "base/unique_handle.hpp"
#include "instance/later_launch.hpp"

namespace nerova::instance::win32 {

// Never activated, never drawn, never in the taskbar, and clicked through.
inline constexpr DWORD FORWARDING_WINDOW_EX_STYLE =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
static_assert(FORWARDING_WINDOW_EX_STYLE == 0x080800A0);
// Set right after creation; the window is never shown, moved or sized otherwise.
inline constexpr DWORD FORWARDING_WINDOW_STYLE = WS_POPUP | WS_VISIBLE;
static_assert(FORWARDING_WINDOW_STYLE == 0x90000000);

// What the window procedure answers to every WM_COPYDATA, delivered or not.
inline constexpr LRESULT COPYDATA_HANDLED = 1;

inline BOOL destroy_window(HWND window) noexcept {
  return DestroyWindow(window);
}
using UniqueWindow = UniqueHandle<HWND, destroy_window>;

// Registers the class (a class that is there already is used as it is) and
// creates the window on the calling thread, which must pump its messages.
// Each accepted hand-off goes to `receive`; the window owns it until it is
// destroyed. Null when the window could not be created.
[[nodiscard]] UniqueWindow create_forwarding_window(const InstanceNames& names,
                                                    HandoffReceiver receive);

}  // namespace nerova::instance::win32
