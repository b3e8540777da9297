#include <gio/gio.h>

#include "desktop/gtk/gtk_internal.hpp"

namespace nerova::desktop::gtk {

void GtkBackend::open_in_default_browser(const net::Url& url) {
  // Asynchronous, so a slow handler never stalls the window; the result is
  // of no interest to the program.
  const std::string href = url.href();
  g_app_info_launch_default_for_uri_async(href.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace nerova::desktop::gtk
