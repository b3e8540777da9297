// Test tool: looks at the running program's `vault` window from outside, as
// a user would see it, and acts on its menu.
//
//   nerova-window-probe menu          prints the menu bar: "<title>|<item>|<item>" (UTF-8)
//   nerova-window-probe click <item>  chooses the submenu's item with that label
//   nerova-window-probe command <id>  sends the menu command with that id, as a click does
//                                     (Wine does not show one process another's menus)
//   nerova-window-probe client        prints the client area's size, "<width>x<height>"
//
// Exit status: 0 done, 1 no such item, 2 no vault window, 64 usage.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string command = argv[1];
  HWND window = FindWindowW(WINDOW_CLASS, nullptr);
  if (window == nullptr) return 2;
  if (command == "client") {
    RECT rect{};
    GetClientRect(window, &rect);
    std::printf("%ldx%ld\n", rect.right - rect.left, rect.bottom - rect.top);
    return 0;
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
