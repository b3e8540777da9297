#include <glib.h>

#include "desktop/gtk/gtk_internal.hpp"

namespace nerova::desktop::gtk {

UiLanguage GtkBackend::ui_language() const {
  UiLanguage language;
  // GLib orders the names by the user's preference (LANGUAGE, LC_ALL,
  // LC_MESSAGES, LANG), each followed by its less specific forms, ending in "C".
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
       ++name) {
    language.names.emplace_back(*name);
  }
  return language;
}

}  // namespace nerova::desktop::gtk
