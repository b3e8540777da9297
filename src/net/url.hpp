#pragma once
// URLs parsed exactly as browsers parse them (WHATWG URL Standard).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nerova::net {

enum class UrlError {
  InvalidUrl,   // the basic URL parser returned failure
  InvalidHost,  // host parsing (domain, IPv4, IPv6, opaque) failed
  InvalidPort,
  MissingScheme,  // relative input without a usable base
};

[[nodiscard]] std::string_view to_string(UrlError error);

// The URL Standard's percent-decode: "%XX" becomes the byte it names; a "%"
// not followed by two hexadecimal digits stays as it is. The result may not
// be valid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Ipv6Address {
  std::uint16_t pieces[8] = {};
  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

struct Domain {
  std::string ascii;
};
struct OpaqueHost {
  std::string text;
};
struct EmptyHost {};
using Host = std::variant<Domain, std::uint32_t, Ipv6Address, OpaqueHost, EmptyHost>;

[[nodiscard]] std::string serialize_host(const Host& host);

class Url {
 public:
  [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input,
                                                          const Url* base = nullptr);

  // The getters of the URL Standard's API section.
  [[nodiscard]] std::string href() const;
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] std::string protocol() const;
  [[nodiscard]] std::string username() const;
  [[nodiscard]] std::string password() const;
  [[nodiscard]] std::string host() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;
  [[nodiscard]] std::string hash() const;

  // The URL record's parts, as the standard names them.
  [[nodiscard]] const std::string& scheme() const { return m_scheme; }
  [[nodiscard]] const std::string& raw_username() const { return m_username; }
  [[nodiscard]] const std::string& raw_password() const { return m_password; }
  [[nodiscard]] const std::optional<Host>& host_record() const { return m_host; }
  [[nodiscard]] std::optional<HostKind> host_kind() const;
  [[nodiscard]] std::optional<std::uint16_t> port_number() const { return m_port; }
  [[nodiscard]] bool has_opaque_path() const { return std::holds_alternative<std::string>(m_path); }
  [[nodiscard]] const std::optional<std::string>& query() const { return m_query; }
  [[nodiscard]] const std::optional<std::string>& fragment() const { return m_fragment; }
  [[nodiscard]] bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;

  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  std::optional<Host> m_host;
  std::optional<std::uint16_t> m_port;
  std::variant<std::vector<std::string>, std::string> m_path;  // list, or an opaque path
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
};

}  // namespace nerova::net
