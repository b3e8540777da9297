#include "window/navigation_policy.hpp"

namespace nerova {

// The trusted-host policy is not in yet: every navigation passes for now.
bool is_allowed_navigation(const net::Url& /*url*/) { return true; }

// The program never opens a second window.
desktop::NewWindowResponse handle_new_window(const net::Url& /*url*/,
                                             const desktop::NewWindowFeatures& /*features*/) {
  return desktop::NewWindowResponse::Deny;
}

}  // namespace nerova
