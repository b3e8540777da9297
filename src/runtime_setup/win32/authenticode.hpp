#pragma once
// Authenticode checks of a file we are about to run.
#include <windows.h>

#include <string>

#include "base/error.hpp"

namespace nerova::runtime_setup {

// Who signed a file, as its signing certificate names the subject.
struct Signer {
  std::wstring common_name;
  std::wstring organization;
};

// Verifies the Authenticode signature of the open file `file` (held by the
// caller so its bytes cannot change underneath; `path` names it for the
// policy): digest, whole certificate chain up to a root the system trusts,
// revocation as the system's policy asks. Returns the signer, or the system's
// verdict as a system error (TRUST_E_NOSIGNATURE, TRUST_E_BAD_DIGEST, ...).
[[nodiscard]] Result<Signer> verify_authenticode(HANDLE file, const std::wstring& path);

// The subject a runtime bootstrapper must be signed by: both the common name
// and the organization read "Microsoft Corporation".
[[nodiscard]] bool is_microsoft(const Signer& signer);

}  // namespace nerova::runtime_setup
