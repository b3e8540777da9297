#pragma once
// What the vault web view may navigate to, and what becomes of a page's
// request for a new window. Both rules look only at the parsed URL, never at
// the text the page wrote.
#include "desktop/window_options.hpp"
#include "net/url.hpp"

namespace nerova {

// The vault window's navigation check: https, no port, no user information,
// and one of the three trusted hosts byte for byte (the Supabase host only
// under "/auth/v1/").
[[nodiscard]] bool is_allowed_navigation(const net::Url& url);

// Whether a new-window request goes to the default browser: any plain https
// address, whatever its host.
[[nodiscard]] bool opens_in_system_browser(const net::Url& url);

// Never opens a window in the program; plain https addresses go to the
// user's default browser instead (the backend opens them).
desktop::NewWindowResponse handle_new_window(const net::Url& url,
                                             const desktop::NewWindowFeatures& features);

}  // namespace nerova
