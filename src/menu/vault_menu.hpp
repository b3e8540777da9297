#pragma once
// The vault window's menu bar, in English or Chinese after the user's
// display language.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/app.hpp"

namespace nerova {

enum class MenuLanguage { English, Chinese };

inline constexpr std::string_view MENU_ID_LOCK = "lock";
inline constexpr std::string_view MENU_ID_QUIT = "quit";

// Windows: Chinese when the primary language (low 10 bits) is LANG_CHINESE.
[[nodiscard]] MenuLanguage menu_language_for_langid(std::uint16_t langid);
// Elsewhere: Chinese when the first language name's primary subtag is "zh".
[[nodiscard]] MenuLanguage menu_language_for_names(std::span<const std::string> names);
[[nodiscard]] MenuLanguage menu_language(const desktop::UiLanguage& language);

[[nodiscard]] desktop::MenuBar vault_menu(MenuLanguage language);

// Reads the display language from the platform now and builds the menu bar.
Result<desktop::MenuBar> build_vault_menu(const desktop::App& app);

}  // namespace nerova
