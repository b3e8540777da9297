// Test tool: looks at the running program's `vault` window from outside, as
// a user would see it, and acts on its menu.
//
//   nerova-window-probe menu          prints the menu bar: "<title>|<item>|<item>" (UTF-8)
//   nerova-window-probe click <item>  chooses the submenu's item with that label
//   nerova-window-probe command <id>  sends the menu command with that id, as a click does
//                                     (Wine does not show one process another's menus)
//   nerova-window-probe client        prints the client area's size in physical pixels,
//                                     "<width>x<height>"
//   nerova-window-probe menubar       prints a point inside the menu bar's first entry, in
//                                     screen pixels: "<x> <y>" (to click with xdotool)
//   nerova-window-probe popup         prints the size of the open drop-down menu, "<w>x<h>";
//                                     exit status 1 when none is open
//   nerova-window-probe resize <w> <h>  asks for an outer size of w x h physical pixels, as
//                                     dragging the frame would
//   nerova-window-probe dialog <title>   prints a dialog box's title, then one line per
//                                     control: "<class>|<id>|<text>" (UTF-8, text on one line)
//   nerova-window-probe dismiss <title>  clicks that dialog's OK button
//   nerova-window-probe centre <title>   prints the middle of that dialog, in screen pixels: "<x>
//   <y>"
//
// Exit status: 0 done, 1 no such item, 2 no such window, 64 usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"NerovaVaultWindow";

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring menu_text(HMENU menu, UINT position) {
  wchar_t buffer[256] = {};
  GetMenuStringW(menu, position, buffer, 256, MF_BYPOSITION);
  return buffer;
}

std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = ' ';
    if (c == '\n') c = '~';
  }
  return text;
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
  wchar_t name[128] = {};
  GetClassNameW(control, name, 128);
  std::printf("%s|%d|%s\n", to_utf8(name).c_str(), GetDlgCtrlID(control),
              one_line(to_utf8(window_text(control))).c_str());
  return TRUE;
}

// Dialog boxes of any process, found by their title.
int dialog_command(const std::string& command, const std::string& title) {
  HWND dialog = FindWindowW(L"#32770", to_wide(title).c_str());
  if (dialog == nullptr) return 2;
  if (command == "dialog") {
    std::printf("%s\n", to_utf8(window_text(dialog)).c_str());
    EnumChildWindows(dialog, print_control, 0);
    return 0;
  }
  if (command == "centre") {
    RECT rect{};
    GetWindowRect(dialog, &rect);
    std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    return 0;
  }
  HWND ok = GetDlgItem(dialog, IDOK);
  if (ok == nullptr) return 1;
  return PostMessageW(ok, BM_CLICK, 0, 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string command = argv[1];
  // Sizes in physical pixels, whatever the display's scale.
  SetProcessDPIAware();
  if ((command == "dialog" || command == "dismiss" || command == "centre") && argc == 3) {
    return dialog_command(command, argv[2]);
  }
  if (command == "popup") {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr || !IsWindowVisible(popup)) return 1;
    RECT rect{};
    GetWindowRect(popup, &rect);
    std::printf("%ldx%ld\n", rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  HWND window = FindWindowW(WINDOW_CLASS, nullptr);
  if (window == nullptr) return 2;
  if (command == "client") {
    RECT rect{};
    GetClientRect(window, &rect);
    std::printf("%ldx%ld\n", rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  if (command == "menubar") {
    // The bar lies right above the client area; its first entry starts at the left.
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("%ld %ld\n", origin.x + GetSystemMetrics(SM_CXMENUCHECK),
                origin.y - GetSystemMetrics(SM_CYMENU) / 2);
    return 0;
  }
  if (command == "resize" && argc == 4) {
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    return SetWindowPos(window, nullptr, 0, 0, width, height,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
  }
  if (command == "command" && argc == 3) {
    const auto id = static_cast<WORD>(std::strtoul(argv[2], nullptr, 10));
    return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0) ? 0 : 1;
  }
  HMENU bar = GetMenu(window);
  if (bar == nullptr || GetMenuItemCount(bar) < 1) return 1;
  HMENU submenu = GetSubMenu(bar, 0);
  const int count = GetMenuItemCount(submenu);
  if (command == "menu") {
    std::string line = to_utf8(menu_text(bar, 0));
    for (int i = 0; i < count; ++i) {
      const UINT id = GetMenuItemID(submenu, i);
      if (id == 0) continue;  // a separator
      line += "|" + to_utf8(menu_text(submenu, static_cast<UINT>(i)));
    }
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (command == "click" && argc == 3) {
    for (int i = 0; i < count; ++i) {
      const UINT id = GetMenuItemID(submenu, i);
      if (id == 0 || id == static_cast<UINT>(-1)) continue;
      if (to_utf8(menu_text(submenu, static_cast<UINT>(i))) != argv[2]) continue;
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
      return 0;
    }
    return 1;
  }
  return 64;
}
