#include "menu/vault_menu.hpp"

#include "base/ascii.hpp"

namespace nerova {

namespace {
constexpr std::uint16_t PRIMARY_LANGUAGE_MASK = 0x3FF;
constexpr std::uint16_t LANG_CHINESE = 0x04;

struct Labels {
  std::string_view lock;
  std::string_view quit;
};

constexpr Labels ENGLISH{"Lock vault", "Quit"};
constexpr Labels CHINESE{"锁定密码库", "退出"};
constexpr std::string_view MENU_TITLE = "Nerova Vault";

bool is_chinese_name(std::string_view name) {
  // "zh", "zh_CN.UTF-8", "zh-Hant", "zh@latin": the primary subtag ends at
  // the first separator.
  const auto end = name.find_first_of("_-.@");
  const std::string_view primary = name.substr(0, end);
  return ascii::equals_ignore_case(primary, "zh");
}
}  // namespace

MenuLanguage menu_language_for_langid(std::uint16_t langid) {
  return (langid & PRIMARY_LANGUAGE_MASK) == LANG_CHINESE ? MenuLanguage::Chinese
                                                          : MenuLanguage::English;
}

MenuLanguage menu_language_for_names(std::span<const std::string> names) {
  if (names.empty()) return MenuLanguage::English;
  return is_chinese_name(names.front()) ? MenuLanguage::Chinese : MenuLanguage::English;
}

MenuLanguage menu_language(const desktop::UiLanguage& language) {
  if (language.langid != 0) return menu_language_for_langid(language.langid);
  return menu_language_for_names(language.names);
}

desktop::MenuBar vault_menu(MenuLanguage language) {
  const Labels& labels = language == MenuLanguage::Chinese ? CHINESE : ENGLISH;
  desktop::Submenu submenu;
  submenu.title = MENU_TITLE;
  submenu.entries.emplace_back(
      desktop::MenuItem{std::string(MENU_ID_LOCK), std::string(labels.lock)});
  submenu.entries.emplace_back(desktop::MenuSeparator{});
  submenu.entries.emplace_back(
      desktop::MenuItem{std::string(MENU_ID_QUIT), std::string(labels.quit)});
  desktop::MenuBar bar;
  bar.submenus.push_back(std::move(submenu));
  return bar;
}

Result<desktop::MenuBar> build_vault_menu(const desktop::App& app) {
  return vault_menu(menu_language(app.ui_language()));
}

}  // namespace nerova
