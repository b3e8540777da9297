// Menu bars rendered from plain data: labels as given (no mnemonics), no
// accelerators, no icons.
#include <string>
#include <variant>

#include "desktop/gtk/gtk_internal.hpp"

namespace nerova::desktop::gtk {
namespace {

// What an item's activation needs; the window is looked up by id, so a
// late activation cannot reach a retired window.
struct ItemTarget {
  GtkBackend* backend;
  WindowId window;
  std::string item;
};

void on_activate(GtkMenuItem*, gpointer data) noexcept {
  guarded("menu activate", [data] {
    const auto& target = *static_cast<const ItemTarget*>(data);
    if (target.backend->find(target.window) == nullptr) return;
    if (BackendListener* listener = target.backend->listener()) {
      listener->on_menu_event(target.window, target.item);
    }
  });
}

void free_target(gpointer data, GClosure*) {
  delete static_cast<ItemTarget*>(data);
}

GtkWidget* submenu_item(GtkBackend& backend, WindowId window, const Submenu& submenu);

GtkWidget* entry_widget(GtkBackend& backend, WindowId window, const MenuEntry& entry) {
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item->label.c_str());
    gtk_widget_set_sensitive(widget, item->enabled ? TRUE : FALSE);
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                          new ItemTarget{&backend, window, item->id}, free_target, GConnectFlags{});
    return widget;
  }
  if (const auto* submenu = std::get_if<Submenu>(&entry)) {
    return submenu_item(backend, window, *submenu);
  }
  return gtk_separator_menu_item_new();
}

GtkWidget* submenu_item(GtkBackend& backend, WindowId window, const Submenu& submenu) {
  GtkWidget* item = gtk_menu_item_new_with_label(submenu.title.c_str());
  gtk_widget_set_sensitive(item, submenu.enabled ? TRUE : FALSE);
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : submenu.entries) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry_widget(backend, window, entry));
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  return item;
}

}  // namespace

GtkWidget* build_menu_bar(GtkBackend& backend, WindowId id, const MenuBar& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), submenu_item(backend, id, submenu));
  }
  return bar;
}

}  // namespace nerova::desktop::gtk
