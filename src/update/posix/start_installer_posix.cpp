#include "update/installer.hpp"
#include "update/platform.hpp"
#include "update/posix/deb_handoff.hpp"

namespace nerova::update {

// Only a program that dpkg installed from our .deb hands a .deb over: the
// package replaces that very program. A developer build checks, downloads
// and verifies, and drops the update here.
Result<void> start_installer(const InstallerCommand& command) {
  if (this_platform().kind != PackageKind::Deb) {
    return fail(InstallError::Unsupported,
                "this copy was not installed from its Debian package: updates are not installed");
  }
  if (command.kind != InstallerKind::Deb) {
    return fail(InstallError::Unsupported, "only a Debian package can update this program");
  }
  return hand_over_deb(command);
}

}  // namespace nerova::update
