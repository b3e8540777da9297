#include "net/http.hpp"

#include <algorithm>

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
  }
  return "HTTP failure";
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const Header& header : headers) {
    if (header.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), header.name.begin(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return header.value;
    }
  }
  return std::nullopt;
}

}  // namespace nerova::net
