#pragma once
// What the vault web view may navigate to, and what becomes of a page's
// request for a new window.
#include "desktop/window_options.hpp"
#include "net/url.hpp"

namespace nerova {

[[nodiscard]] bool is_allowed_navigation(const net::Url& url);

desktop::NewWindowResponse handle_new_window(const net::Url& url,
                                             const desktop::NewWindowFeatures& features);

}  // namespace nerova
