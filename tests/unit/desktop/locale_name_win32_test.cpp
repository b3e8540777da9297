// The engine's language option from Windows' own names for language ids
// (under Wine: Wine's kernel32), including ids a hand-written table would
// have to know one by one.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "desktop/win32/webview_environment.hpp"
#include "desktop/win32/win32_locale.hpp"

namespace nerova::desktop::win32 {
namespace {

TEST(LocaleName, FromWindowsOwnNames) {
  struct Case {
    std::uint16_t langid;
    std::string_view expected;
  };
  const Case cases[] = {
      // Every Chinese variant, neutral ones included.
      {0x0804, "zh-CN"},
      {0x0404, "zh-TW"},
      {0x0C04, "zh-HK"},
      {0x1004, "zh-SG"},
      {0x1404, "zh-MO"},
      {0x0004, "zh-Hans"},
      {0x7C04, "zh-Hant"},
      // Common languages.
      {0x0409, "en-US"},
      {0x0809, "en-GB"},
      {0x0411, "ja-JP"},
      {0x0407, "de-DE"},
      {0x040C, "fr-FR"},
      {0x0C0A, "es-ES"},
      {0x0412, "ko-KR"},
      {0x0419, "ru-RU"},
      {0x0416, "pt-BR"},
      {0x0816, "pt-PT"},
      {0x0410, "it-IT"},
      {0x0414, "nb-NO"},
      {0x0814, "nn-NO"},
      {0x241A, "sr-Latn-RS"},
      // Neutral primary languages.
      {0x0009, "en"},
      {0x0007, "de"},
      {0x0011, "ja"},
      // Languages of Windows' that a table of ours did not list.
      {0x0462, "fy-NL"},
      {0x0470, "ig-NG"},
      {0x0488, "wo-SN"},
      {0x0485, "sah-RU"},
      {0x0491, "gd-GB"},
      {0x0461, "ne-NP"},
      // The user's or the system's default is not a language; an unknown
      // language has no name: the engine's default applies.
      {0x0000, ""},
      {0x0400, ""},
      {0x0800, ""},
      {0x04FF, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locale_name_of(c.langid), c.expected) << std::hex << c.langid;
  }
}

TEST(LocaleName, IsTheEnvironmentsLanguageOnWindows) {
  const LANGID langid = GetUserDefaultUILanguage();
  const UiLanguage language{langid, {}, locale_name_of(langid)};
  EXPECT_FALSE(language.locale_name.empty()) << std::hex << langid;
  EXPECT_EQ(environment_language(language), language.locale_name);
}

}  // namespace
}  // namespace nerova::desktop::win32

#endif  // _WIN32
