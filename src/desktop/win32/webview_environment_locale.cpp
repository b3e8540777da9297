// The engine's language option: POSIX locale names turned into the locale
// names the engine understands. Windows names its languages itself
// (LCIDToLocaleName), so its language ids need no table here.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "desktop/win32/webview_environment.hpp"

namespace nerova::desktop {

namespace {

bool all_of(std::string_view text, bool (*predicate)(char)) {
  return std::ranges::all_of(text, predicate);
}

// glibc's script modifiers; other modifiers ("euro", collations) say nothing
// about the language.
std::string_view script_for_modifier(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return {};
}

}  // namespace

std::string locale_name_for_posix_name(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string_view territory;
  if (const auto underscore = name.find('_'); underscore != std::string_view::npos) {
    territory = name.substr(underscore + 1);
    name = name.substr(0, underscore);
  }

  // "C" and "POSIX" fail here too: neither is a language.
  if (name.size() < 2 || name.size() > 3 || !all_of(name, ascii::is_alpha)) return {};
  const bool region_code = territory.size() == 2 && all_of(territory, ascii::is_alpha);
  const bool area_code = territory.size() == 3 && all_of(territory, ascii::is_digit);
  if (!territory.empty() && !region_code && !area_code) return {};

  std::string result;
  for (const char c : name) result += ascii::to_lower(c);
  if (const std::string_view script = script_for_modifier(modifier); !script.empty()) {
    result += '-';
    result += script;
  }
  if (!territory.empty()) {
    result += '-';
    for (const char c : territory) result += ascii::to_upper(c);
  }
  return result;
}

}  // namespace nerova::desktop
