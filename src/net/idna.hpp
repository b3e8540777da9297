#pragma once
// Domain names to their ASCII form (UTS #46 processing with the options
// browsers use for URLs). One backend per platform implements it: ICU here,
// the OS conversion on Windows.
#include <expected>
#include <string>
#include <string_view>

namespace nerova::net::idna {

enum class IdnaError {
  InvalidDomain,  // mapping, normalisation, Punycode, bidi or joiner checks failed
  Unavailable,    // the conversion service could not be set up
};

// `domain` is UTF-8 (already free of invalid sequences). Hyphen placement,
// label lengths and empty labels are not checked, as the URL Standard asks.
// An all-ASCII name whose "xn--" labels do not decode to valid labels is
// returned lowercased as typed, which is what browsers (and the URL tests) do.
[[nodiscard]] std::expected<std::string, IdnaError> domain_to_ascii(std::string_view domain);

}  // namespace nerova::net::idna
