// Restoring and focusing a window on request (a second launch of the program).
#include "desktop/win32/win32_internal.hpp"

namespace nerova::desktop::win32 {
namespace {

void tap_left_alt() {
  // The system lets a process take the foreground right after it has seen
  // input; one press and release of the left Alt key counts as such input
  // and changes nothing else in any window.
  const auto scan = static_cast<WORD>(MapVirtualKeyW(VK_LMENU, MAPVK_VK_TO_VSC));
  INPUT inputs[2]{};
  for (INPUT& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_LMENU;
    input.ki.wScan = scan;
    input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
  }
  inputs[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  SendInput(2, inputs, sizeof(INPUT));
}

}  // namespace

Result<void> restore_if_minimized(HWND hwnd) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  return {};
}

Result<void> bring_to_foreground(HWND hwnd) {
  if (!IsWindowVisible(hwnd) || IsIconic(hwnd) || GetForegroundWindow() == hwnd) return {};
  if (SetForegroundWindow(hwnd)) return {};
  tap_left_alt();
  if (SetForegroundWindow(hwnd)) return {};
  return fail(DesktopError::Unsupported, "the system refused to bring the window to the front");
}

}  // namespace nerova::desktop::win32
