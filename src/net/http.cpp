#include "net/http.hpp"

#include <charconv>

#include "base/ascii.hpp"

namespace nerova::net {

std::string_view to_string(HttpError error) {
  switch (error) {
    case HttpError::ClientBuild:
      return "the HTTP request could not be set up";
    case HttpError::Send:
      return "the request could not be sent";
    case HttpError::Tls:
      return "the TLS connection failed";
    case HttpError::Timeout:
      return "the request timed out";
    case HttpError::Read:
      return "the response could not be read";
    case HttpError::TooLarge:
      return "the response is too large";
    case HttpError::Cancelled:
      return "the request was cancelled";
  }
  return "HTTP failure";
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (ascii::equals_ignore_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

}  // namespace nerova::net
