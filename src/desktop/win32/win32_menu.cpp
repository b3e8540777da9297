// Menu bars rendered from plain data: labels as given (no mnemonics), no
// accelerators, no icons. Each item gets a command id that maps back to its
// string id.
#include <variant>

#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {
namespace {

// Command ids travel in the low word of WM_COMMAND's wParam; 0 is no command.
constexpr UINT MAX_COMMAND_ID = 0xFFFF;

std::unexpected<Error> menu_failure(const char* what) {
  return fail(DesktopError::WindowCreation,
              std::string(what) + " failed with " + std::to_string(GetLastError()));
}

// '&' would mark the next letter as a mnemonic.
std::wstring menu_label(const std::string& label) {
  std::wstring out;
  for (const wchar_t c : to_wide(label)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

UINT flags_for(bool enabled) {
  return static_cast<UINT>(MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED));
}

Result<MenuHandle> build_submenu(const Submenu& submenu, MenuCommands& commands);

Result<void> append_entry(HMENU menu, const MenuEntry& entry, MenuCommands& commands) {
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    const UINT id = static_cast<UINT>(commands.size()) + 1;
    if (id > MAX_COMMAND_ID) return fail(DesktopError::WindowCreation, "too many menu items");
    const std::wstring label = menu_label(item->label);
    if (!AppendMenuW(menu, flags_for(item->enabled), id, label.c_str())) {
      return menu_failure("AppendMenuW");
    }
    commands.emplace(id, item->id);
    return {};
  }
  if (const auto* submenu = std::get_if<Submenu>(&entry)) {
    auto child = build_submenu(*submenu, commands);
    if (!child) return std::unexpected(child.error());
    const std::wstring title = menu_label(submenu->title);
    if (!AppendMenuW(menu, flags_for(submenu->enabled) | static_cast<UINT>(MF_POPUP),
                     reinterpret_cast<UINT_PTR>(child->get()), title.c_str())) {
      return menu_failure("AppendMenuW");
    }
    (void)child->release();  // destroyed with its parent from here on
    return {};
  }
  if (!AppendMenuW(menu, static_cast<UINT>(MF_SEPARATOR), 0, nullptr))
    return menu_failure("AppendMenuW");
  return {};
}

Result<MenuHandle> build_submenu(const Submenu& submenu, MenuCommands& commands) {
  MenuHandle menu(CreatePopupMenu());
  if (!menu) return menu_failure("CreatePopupMenu");
  for (const MenuEntry& entry : submenu.entries) {
    if (auto appended = append_entry(menu.get(), entry, commands); !appended) {
      return std::unexpected(appended.error());
    }
  }
  return menu;
}

}  // namespace

Result<MenuHandle> build_menu_bar(const MenuBar& menu, MenuCommands& commands) {
  MenuHandle bar(CreateMenu());
  if (!bar) return menu_failure("CreateMenu");
  for (const Submenu& submenu : menu.submenus) {
    if (auto appended = append_entry(bar.get(), MenuEntry(submenu), commands); !appended) {
      return std::unexpected(appended.error());
    }
  }
  return bar;
}

}  // namespace nerova::desktop::win32
