#pragma once
// A proxy to send a request through, as the HTTP backends take it. Which
// proxy a request gets is decided above this, from the environment
// (net/proxy.hpp); the transport only carries the choice out.
#include <cstdint>
#include <string>

namespace nerova::net {

struct ProxyChoice {
  std::string scheme;  // http, https, socks4, socks4a, socks5, socks5h
  std::string host;    // serialised: IPv6 in brackets
  std::uint16_t port = 0;
  std::string username;  // percent-encoded, as in a URL
  std::string password;

  // "scheme://[user[:password]@]host:port", the port always written out.
  [[nodiscard]] std::string to_url() const;

  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

}  // namespace nerova::net
