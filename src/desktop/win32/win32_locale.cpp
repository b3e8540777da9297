#include "desktop/win32/win32_locale.hpp"

#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {

std::string locale_name_of(LANGID langid) {
  // The ids that stand for "the user's" or "the system's" locale name a
  // choice, not a language.
  if (PRIMARYLANGID(langid) == LANG_NEUTRAL) return {};
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = LCIDToLocaleName(MAKELCID(langid, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH,
                                      LOCALE_ALLOW_NEUTRAL_NAMES);
  if (length <= 1) return {};
  return to_utf8(std::wstring_view(name, static_cast<std::size_t>(length - 1)));
}

}  // namespace nerova::desktop::win32
