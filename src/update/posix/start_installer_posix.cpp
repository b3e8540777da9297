#include "update/installer.hpp"

namespace nerova::update {

// There is no Linux package kind to hand over to yet: the update was checked,
// downloaded and verified, and is dropped here.
Result<void> start_installer(const InstallerCommand& /*command*/) {
  return fail(InstallError::Unsupported, "installing updates is not supported on this platform");
}

}  // namespace nerova::update
