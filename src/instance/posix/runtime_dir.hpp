#pragma once
// Where the hand-off socket and the instance lock live: a folder only this
// user can enter, so that no other user can take the lock, plant a socket
// or read what a launch sends.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nerova::instance::posix {

enum class RuntimeDirError {
  Unusable = 1,  // missing, not a folder, a link, another user's, or open to others
  Create,
  PathTooLong,
};
inline constexpr ErrorDomain RUNTIME_DIR_ERRORS{"instance"};
[[nodiscard]] constexpr const ErrorDomain& error_domain(RuntimeDirError) {
  return RUNTIME_DIR_ERRORS;
}

// Succeeds for a real folder (not a link) owned by this user with no access
// for group or others.
Result<void> check_private_dir(const std::string& path);

// $XDG_RUNTIME_DIR when it passes that check; otherwise a folder named after
// the identifier and the user id under $TMPDIR (or /tmp), created 0700 when
// missing and refused when someone else made it.
Result<std::string> private_runtime_dir(std::string_view identifier);

}  // namespace nerova::instance::posix
