#include <unicode/uidna.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/unique_handle.hpp"
#include "net/idna.hpp"

namespace nerova::net::idna {
namespace {

using UidnaPtr = UniquePtr<UIDNA, uidna_close>;

// CheckBidi and CheckJoiners on, nontransitional processing, no STD3 rules.
constexpr uint32_t OPTIONS = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                             UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU always reports hyphen placement and DNS lengths; URLs accept them
// (CheckHyphens=false, VerifyDnsLength=false), so these bits are not errors.
constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// A Punycode label typed in ASCII that does not decode to a valid label is
// kept as typed, as browsers do; the same error in a name that had to be
// converted still fails.
constexpr uint32_t ACE_LABEL_ERRORS = UIDNA_ERROR_INVALID_ACE_LABEL | UIDNA_ERROR_PUNYCODE;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The UTS #46 object is immutable once opened and safe to share between threads.
const UIDNA* shared_idna() {
  static const UidnaPtr idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UidnaPtr opened(uidna_openUTS46(OPTIONS, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return idna.get();
}

}  // namespace

std::expected<std::string, IdnaError> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = shared_idna();
  if (idna == nullptr) return std::unexpected(IdnaError::Unavailable);
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::unexpected(IdnaError::InvalidDomain);
  }
  const auto length = static_cast<int32_t>(domain.size());
  // Mapping rarely grows a name; Punycode of a long label might, so retry once with the exact size.
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = uidna_nameToASCII_UTF8(
        idna, domain.data(), length, out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::unexpected(IdnaError::InvalidDomain);
    const uint32_t errors = info.errors & ~IGNORED_ERRORS;
    if (errors != 0 && (errors & ~ACE_LABEL_ERRORS) == 0 && is_ascii(domain)) {
      return ascii::to_lower(domain);
    }
    if (errors != 0) return std::unexpected(IdnaError::InvalidDomain);
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::unexpected(IdnaError::InvalidDomain);
}

}  // namespace nerova::net::idna
