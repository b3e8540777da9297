#include "menu/vault_menu.hpp"

#include <gtest/gtest.h>

namespace nerova {
namespace {

TEST(MenuLanguage, LanguageIdentifiersByPrimaryLanguage) {
  const std::pair<std::uint16_t, MenuLanguage> cases[] = {
      {0x0804, MenuLanguage::Chinese}, {0x0404, MenuLanguage::Chinese},
      {0x0C04, MenuLanguage::Chinese}, {0x1004, MenuLanguage::Chinese},
      {0x1404, MenuLanguage::Chinese}, {0x7C04, MenuLanguage::Chinese},
      {0x0409, MenuLanguage::English}, {0x0809, MenuLanguage::English},
      {0x0411, MenuLanguage::English}, {0x0000, MenuLanguage::English},
      {0x0204, MenuLanguage::English},  // the low ten bits decide, not the low byte
  };
  for (const auto& [langid, expected] : cases) {
    EXPECT_EQ(menu_language_for_langid(langid), expected) << std::hex << langid;
  }
}

TEST(MenuLanguage, LanguageNamesByTheFirstName) {
  using Names = std::vector<std::string>;
  const std::pair<Names, MenuLanguage> cases[] = {
      {{"zh_CN.UTF-8", "zh_CN", "zh", "C"}, MenuLanguage::Chinese},
      {{"zh_TW"}, MenuLanguage::Chinese},
      {{"zh-Hant-HK"}, MenuLanguage::Chinese},
      {{"zh"}, MenuLanguage::Chinese},
      {{"ZH_cn"}, MenuLanguage::Chinese},
      {{"en_US.UTF-8", "zh_CN"}, MenuLanguage::English},  // only the first counts
      {{"zha"}, MenuLanguage::English},                   // Zhuang, not Chinese
      {{"C"}, MenuLanguage::English},
      {{}, MenuLanguage::English},
  };
  for (const auto& [names, expected] : cases) {
    EXPECT_EQ(menu_language_for_names(names), expected) << (names.empty() ? "" : names[0]);
  }
  EXPECT_EQ(menu_language(desktop::UiLanguage{0x0804, {"en_US"}, ""}), MenuLanguage::Chinese);
  EXPECT_EQ(menu_language(desktop::UiLanguage{0, {"zh_CN"}, ""}), MenuLanguage::Chinese);
}

void expect_menu(const desktop::MenuBar& bar, std::string_view lock, std::string_view quit) {
  ASSERT_EQ(bar.submenus.size(), 1u);
  const auto& submenu = bar.submenus[0];
  EXPECT_EQ(submenu.title, "Nerova Vault");
  EXPECT_TRUE(submenu.enabled);
  ASSERT_EQ(submenu.entries.size(), 3u);
  const auto* first = std::get_if<desktop::MenuItem>(&submenu.entries[0]);
  const auto* last = std::get_if<desktop::MenuItem>(&submenu.entries[2]);
  ASSERT_TRUE(first && last);
  EXPECT_TRUE(std::holds_alternative<desktop::MenuSeparator>(submenu.entries[1]));
  EXPECT_EQ(first->id, "lock");
  EXPECT_EQ(first->label, lock);
  EXPECT_TRUE(first->enabled);
  EXPECT_EQ(last->id, "quit");
  EXPECT_EQ(last->label, quit);
  EXPECT_TRUE(last->enabled);
}

TEST(VaultMenu, LabelsPerLanguageWithTheSameIdentifiers) {
  expect_menu(vault_menu(MenuLanguage::English), "Lock vault", "Quit");
  expect_menu(vault_menu(MenuLanguage::Chinese), "锁定密码库", "退出");
}

}  // namespace
}  // namespace nerova
