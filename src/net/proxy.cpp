#include "net/proxy.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <variant>

namespace nerova::net {
namespace {

constexpr std::array<std::string_view, 6> PROXY_SCHEMES{"http",    "https",  "socks4",
                                                        "socks4a", "socks5", "socks5h"};

std::uint16_t default_proxy_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 1080;  // the SOCKS port
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n";
  const auto first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(SPACE);
  return text.substr(first, last - first + 1);
}

// The first of `names` that is set to something non-empty.
std::optional<std::string> first_set(const Environment& env,
                                     std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = env(name); value && !trim(*value).empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t effective_port(const Url& url) {
  if (url.port_number()) return *url.port_number();
  return url.scheme() == "https" ? 443 : 80;
}

// A host written in a no_proxy entry, canonicalised by the URL parser so that
// "EXAMPLE.com", "[::1]" and "0x7f.1" compare like the target's host.
std::optional<Host> parse_entry_host(std::string_view text) {
  if (text.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  auto url = Url::parse("http://" + std::string(text) + "/");
  if (!url || !url->host_record()) return std::nullopt;
  return url->host_record();
}

bool prefix_matches(const Ipv6Address& a, const Ipv6Address& b, unsigned bits) {
  for (unsigned i = 0; i < 8 && bits > 0; ++i) {
    const unsigned take = std::min(bits, 16u);
    const auto mask = static_cast<std::uint16_t>(0xFFFFu << (16 - take));
    if ((a.pieces[i] & mask) != (b.pieces[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool cidr_matches(const Host& target, const Host& network, unsigned bits) {
  if (const auto* t4 = std::get_if<std::uint32_t>(&target)) {
    const auto* n4 = std::get_if<std::uint32_t>(&network);
    if (n4 == nullptr || bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0u : 0xFFFFFFFFu << (32 - bits);
    return (*t4 & mask) == (*n4 & mask);
  }
  if (const auto* t6 = std::get_if<Ipv6Address>(&target)) {
    const auto* n6 = std::get_if<Ipv6Address>(&network);
    return n6 != nullptr && bits <= 128 && prefix_matches(*t6, *n6, bits);
  }
  return false;
}

bool domain_matches(std::string_view host, std::string_view suffix) {
  if (suffix.empty()) return false;
  if (host == suffix) return true;
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

std::string_view strip_trailing_dot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

struct Entry {
  std::string_view address;  // without brackets, port or prefix length
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> prefix_bits;  // CIDR ranges only
};

// "host", "host:port", "[v6]", "[v6]:port", bare "v6", "net/bits", "[v6]/bits".
std::optional<Entry> split_entry(std::string_view text) {
  Entry entry;
  std::string_view rest;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    entry.address = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    entry.address = text.substr(0, slash);
    rest = text.substr(slash);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const auto colon = text.find(':');
    entry.address = text.substr(0, colon);
    rest = text.substr(colon);
  } else {
    entry.address = text;  // a name, an IPv4 address or a bare IPv6 address
  }
  if (rest.starts_with('/')) {
    entry.prefix_bits = parse_port(rest.substr(1));
    if (!entry.prefix_bits) return std::nullopt;
  } else if (rest.starts_with(':')) {
    entry.port = parse_port(rest.substr(1));
    if (!entry.port) return std::nullopt;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return entry;
}

std::optional<Host> parse_entry_address(std::string_view address) {
  if (address.find(':') != std::string_view::npos) {
    return parse_entry_host("[" + std::string(address) + "]");
  }
  return parse_entry_host(address);
}

bool entry_matches(const Url& target, const Host& host, std::string_view text) {
  auto entry = split_entry(text);
  if (!entry) return false;
  if (entry->port && *entry->port != effective_port(target)) return false;

  if (entry->prefix_bits) {
    const auto network = parse_entry_address(entry->address);
    return network && cidr_matches(host, *network, *entry->prefix_bits);
  }

  std::string_view address = entry->address;
  if (address.starts_with("*.")) address.remove_prefix(1);
  const bool suffix_form = address.starts_with('.');
  if (suffix_form) address.remove_prefix(1);
  const auto wanted = parse_entry_address(address);
  if (!wanted) return false;
  if (const auto* name = std::get_if<Domain>(&host)) {
    const auto* want = std::get_if<Domain>(&*wanted);
    return want != nullptr &&
           domain_matches(strip_trailing_dot(name->ascii), strip_trailing_dot(want->ascii));
  }
  return !suffix_form && serialize_host(host) == serialize_host(*wanted);
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<ProxyChoice> parse_proxy(std::string_view value) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  std::string text(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = Url::parse(text);
  if (!url || !url->host_record()) return std::nullopt;
  if (std::find(PROXY_SCHEMES.begin(), PROXY_SCHEMES.end(), url->scheme()) == PROXY_SCHEMES.end()) {
    return std::nullopt;
  }
  const std::string host = url->hostname();
  if (host.empty()) return std::nullopt;
  // A proxy is an authority only; a path or query means the value is not what
  // we think it is.
  const bool only_authority =
      !url->query() && !url->fragment() && (url->pathname() == "/" || url->pathname().empty());
  if (!only_authority) return std::nullopt;
  ProxyChoice choice;
  choice.scheme = url->scheme();
  choice.host = host;
  choice.port = url->port_number().value_or(default_proxy_port(url->scheme()));
  choice.username = url->raw_username();
  choice.password = url->raw_password();
  return choice;
}

bool bypasses_proxy(const Url& target, std::string_view no_proxy) {
  const auto& host = target.host_record();
  if (!host) return false;
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    const std::string_view entry = trim(no_proxy.substr(0, comma));
    no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry_matches(target, *host, entry)) return true;
  }
  return false;
}

std::optional<ProxyChoice> proxy_for(const Url& target, const Environment& env) {
  std::optional<std::string> value;
  if (target.scheme() == "https") {
    value = first_set(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  } else if (target.scheme() == "http") {
    value = first_set(env, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  }
  if (!value) return std::nullopt;
  if (const auto no_proxy = first_set(env, {"no_proxy", "NO_PROXY"});
      no_proxy && bypasses_proxy(target, *no_proxy)) {
    return std::nullopt;
  }
  return parse_proxy(*value);
}

}  // namespace nerova::net
