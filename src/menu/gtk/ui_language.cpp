#include "menu/ui_language.hpp"

#include <glib.h>

namespace nerova {

UiLanguage current_ui_language() {
  UiLanguage language;
  // GLib orders the names by the user's preference (LANGUAGE, LC_ALL,
  // LC_MESSAGES, LANG), each followed by its less specific forms, ending in "C".
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
       ++name) {
    language.names.emplace_back(*name);
  }
  return language;
}

}  // namespace nerova
