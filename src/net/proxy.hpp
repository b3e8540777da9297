#pragma once
// The proxy for a request, taken from the conventional environment variables
// and nothing else (no desktop or Internet-settings proxy). Every HTTP backend
// asks this one function, so both builds route requests alike.
//
// The rules:
// - https targets: https_proxy, HTTPS_PROXY, then all_proxy, ALL_PROXY;
//   http targets: http_proxy, HTTP_PROXY, then all_proxy, ALL_PROXY; other
//   schemes never use a proxy. Both spellings are read and the lower-case one
//   wins when both are set, as curl and most tools do (CGI servers put a
//   request's "Proxy:" header into HTTP_PROXY, so the lower-case form is the
//   one a user sets deliberately).
// - An empty value counts as unset, so the next name is tried.
// - A value without "scheme://" is an http proxy. Accepted schemes: http,
//   https, socks4, socks4a, socks5, socks5h. A value that does not parse, or
//   names another scheme, means no proxy: a broken variable must not stop
//   updates, and sending through a proxy we cannot name correctly would be
//   worse than going direct.
// - no_proxy (then NO_PROXY) is a comma-separated list. "*" bypasses the
//   proxy for every host. Other entries are host names matched as suffixes at
//   a label boundary ("example.com" and ".example.com" both match
//   "a.example.com" and "example.com"; a leading "*." is read like "."), IP
//   literals matched exactly (IPv6 with or without brackets), or IP ranges in
//   CIDR form ("10.0.0.0/8", "fd00::/8"). An entry may carry ":port", then it
//   only matches that port (the default port of the target's scheme counts).
//   Loopback is not bypassed unless listed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy_choice.hpp"
#include "net/url.hpp"

namespace nerova::net {

// Looks up one environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
[[nodiscard]] Environment process_environment();

// Reads a proxy value as the variables carry it; nullopt when unusable.
[[nodiscard]] std::optional<ProxyChoice> parse_proxy(std::string_view value);

// Whether a no_proxy list exempts `target` from the proxy.
[[nodiscard]] bool bypasses_proxy(const Url& target, std::string_view no_proxy);

// The proxy to use for `target`, or nullopt to connect directly.
[[nodiscard]] std::optional<ProxyChoice> proxy_for(const Url& target, const Environment& env);

}  // namespace nerova::net
