// The HTTP backend of the Windows build: synchronous WinHTTP, one session per
// request, certificates verified by the operating system. It behaves like the
// libcurl backend of the Linux build: same error kinds, same redirect limits,
// one time-out over the whole exchange, the proxy we chose from the
// environment and never the one in the Windows settings.
#include "net/http.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/ascii.hpp"
#include "net/winhttp/winhttp_support.hpp"

namespace nerova::net::winhttp {
namespace {

constexpr DWORD READ_CHUNK = 64 * 1024;
// WinHTTP may ask for the same request again (a kept-alive connection that the
// server had closed meanwhile); more than this means something else is wrong.
constexpr int MAX_RESENDS = 3;

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof(value));
}

std::uint16_t effective_port(const Url& url) {
  return url.port_number().value_or(url.scheme() == "https" ? 443 : 80);
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host_record() && b.host_record() &&
         serialize_host(*a.host_record()) == serialize_host(*b.host_record()) &&
         effective_port(a) == effective_port(b);
}

// WinHTTP can only talk to a proxy in plain HTTP (tunnelling https through
// CONNECT); the other kinds our environment rule accepts must not silently
// turn into a direct connection.
Result<std::wstring> proxy_name(const HttpRequest& request) {
  if (!request.proxy) return std::wstring();
  const ProxyChoice& proxy = *request.proxy;
  if (proxy.scheme != "http") {
    return http_error(HttpError::ClientBuild, "WinHTTP cannot use a " + proxy.scheme + " proxy (" +
                                                  proxy.scheme + "://" + proxy.host + ":" +
                                                  std::to_string(proxy.port) + ")");
  }
  return widen(proxy.host + ":" + std::to_string(proxy.port));
}

Result<Internet> open_session(const HttpRequest& request) {
  auto proxy = proxy_name(request);
  if (!proxy) return std::unexpected(proxy.error());
  const std::wstring agent = widen(request.user_agent);
  // Never WINHTTP_ACCESS_TYPE_DEFAULT_PROXY or automatic discovery: the proxy
  // rule is ours and the same on every build.
  Internet session(WinHttpOpen(
      agent.empty() ? nullptr : agent.c_str(),
      proxy->empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      proxy->empty() ? WINHTTP_NO_PROXY_NAME : proxy->c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return setup_failed("WinHttpOpen");
  // TLS 1.2 at least, as OpenSSL is configured on the Linux build; 1.3 where
  // this Windows has it.
  if (!set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                 WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                 WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return setup_failed("WinHttpSetOption(secure protocols)");
  }
  return session;
}

// libcurl sends nothing for a header without a value, so neither do we.
bool has_content(const Header& header) {
  return header.value.find_first_not_of(" \t") != std::string::npos;
}

// The header lines of one hop. Credentials meant for the first origin are not
// handed to another one that a redirect leads to, as libcurl does.
std::wstring request_headers(const HttpRequest& request, const Url& url) {
  const bool first_origin = same_origin(url, request.url);
  std::string lines;
  for (const Header& header : request.headers) {
    const bool credential = ascii::equals_ignore_case(header.name, "Authorization") ||
                            ascii::equals_ignore_case(header.name, "Cookie");
    if (!has_content(header) || (credential && !first_origin)) continue;
    lines += header.name + ": " + header.value + "\r\n";
  }
  if (!find_header(request.headers, "Accept")) lines += "Accept: */*\r\n";
  // Proxy credentials go out before the proxy asks, as libcurl sends them;
  // as a header of ours only where the proxy itself answers the request. In
  // a tunnel, the server would read it (WinHTTP sends our headers inside),
  // so there only WinHTTP's own credentials serve (see exchange()).
  if (request.proxy && !request.proxy->username.empty() && url.scheme() == "http") {
    const std::string user =
        percent_decode(request.proxy->username) + ":" + percent_decode(request.proxy->password);
    lines += "Proxy-Authorization: Basic " + base64(user) + "\r\n";
  }
  // User information in the URL is sent as Basic credentials right away.
  const Url& owner = url.raw_username().empty() && first_origin ? request.url : url;
  if (!owner.raw_username().empty() && !find_header(request.headers, "Authorization")) {
    const std::string user =
        percent_decode(owner.raw_username()) + ":" + percent_decode(owner.raw_password());
    lines += "Authorization: Basic " + base64(user) + "\r\n";
  }
  return widen(lines);
}

// One request and its response head. Members close in reverse order: the
// request before its connection.
struct Hop {
  Url url;
  Internet connection;
  Internet request;
  int status = 0;
  Headers headers;
};

Result<void> configure(const Hop& hop, const HttpRequest& request) {
  HINTERNET handle = hop.request.get();
  // Redirects are ours to follow (the same limits and schemes as libcurl's),
  // cookies are not kept, and the user's Windows logon is never offered to a
  // server that asks for integrated authentication. No connection outlives
  // its request: some WinHTTP implementations (Wine's) pool connections
  // across sessions, and one opened under relaxed certificate checks or
  // through a proxy must never carry a later request.
  if (!set_dword(
          handle, WINHTTP_OPTION_DISABLE_FEATURE,
          WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE) ||
      !set_dword(handle, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return setup_failed("WinHttpSetOption");
  }
  DWORD ignored = 0;
  if (request.tls.certificates == CertificateCheck::AcceptInvalid) {
    ignored |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
               SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  }
  if (request.tls.hostnames == HostnameCheck::AcceptInvalid) {
    ignored |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  }
  if (ignored != 0 && hop.url.scheme() == "https" &&
      !set_dword(handle, WINHTTP_OPTION_SECURITY_FLAGS, ignored)) {
    return setup_failed("WinHttpSetOption(security flags)");
  }
  const std::wstring lines = request_headers(request, hop.url);
  if (!lines.empty() &&
      !WinHttpAddRequestHeaders(handle, lines.c_str(), static_cast<DWORD>(lines.size()),
                                WINHTTP_ADDREQ_FLAG_ADD)) {
    return setup_failed("WinHttpAddRequestHeaders");
  }
  // Only for the words of a certificate failure; the request works without.
  WinHttpSetStatusCallback(handle, record_tls_failure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  return {};
}

bool set_proxy_credentials(HINTERNET handle, const ProxyChoice& proxy) {
  const std::wstring user = widen(percent_decode(proxy.username));
  const std::wstring password = widen(percent_decode(proxy.password));
  const auto bytes = [](const std::wstring& text) {
    return static_cast<DWORD>(text.size() * sizeof(wchar_t));
  };
  WinHttpSetOption(handle, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()),
                   bytes(user));
  WinHttpSetOption(handle, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                   bytes(password));
  return WinHttpSetCredentials(handle, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                               user.c_str(), password.c_str(), nullptr);
}

// Sends the request and waits for the head of its response. Proxy credentials
// are given to WinHTTP before sending and once more when the proxy has asked
// (WinHTTP may want the challenge first); plain http requests carry them in
// a header too (request_headers()).
Result<void> exchange(Hop& hop, const HttpRequest& request, const Deadline& deadline,
                      DWORD& tls_flags) {
  HINTERNET handle = hop.request.get();
  const bool has_credentials = request.proxy && !request.proxy->username.empty();
  if (has_credentials) (void)set_proxy_credentials(handle, *request.proxy);
  bool challenge_answered = false;
  for (int attempt = 0;; ++attempt) {
    if (!apply_timeouts(handle, deadline)) {
      return setup_failed("WinHttpSetTimeouts");
    }
    tls_flags = 0;
    if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(&tls_flags))) {
      return step_failed("WinHttpSendRequest", deadline, Stage::Head, tls_flags);
    }
    if (!WinHttpReceiveResponse(handle, nullptr)) {
      if (GetLastError() == ERROR_WINHTTP_RESEND_REQUEST && attempt < MAX_RESENDS) continue;
      return step_failed("WinHttpReceiveResponse", deadline, Stage::Head, tls_flags);
    }
    const auto status = query_status(handle);
    if (!status) return http_error(HttpError::Send, "the response has no valid status code");
    hop.status = *status;
    if (hop.status == 407 && has_credentials && !challenge_answered && attempt < MAX_RESENDS) {
      challenge_answered = true;
      if (set_proxy_credentials(handle, *request.proxy)) continue;
    }
    // A tunnel the proxy would not open: libcurl fails the request rather
    // than hand the proxy's answer over as the server's.
    if (hop.status == 407 && request.proxy && hop.url.scheme() == "https") {
      return http_error(HttpError::Send, "the proxy refused the tunnel (407)");
    }
    return {};
  }
}

Result<Hop> send_hop(HINTERNET session, const Url& url, const HttpRequest& request,
                     const Deadline& deadline, DWORD& tls_flags) {
  Hop hop{url, {}, {}, 0, {}};
  const bool secure = url.scheme() == "https";
  // The host by name, so that the certificate is checked against that name.
  const std::wstring host = widen(url.hostname());
  hop.connection.reset(WinHttpConnect(session, host.c_str(), effective_port(url), 0));
  if (!hop.connection) return setup_failed("WinHttpConnect");
  // The URL is already normalised and escaped: WinHTTP must send it as it is.
  std::string target = url.pathname();
  if (url.query()) target += "?" + *url.query();
  const std::wstring object = widen(target);
  hop.request.reset(WinHttpOpenRequest(hop.connection.get(), L"GET", object.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       (secure ? WINHTTP_FLAG_SECURE : 0) |
                                           WINHTTP_FLAG_ESCAPE_DISABLE |
                                           WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!hop.request) return setup_failed("WinHttpOpenRequest");
  if (auto configured = configure(hop, request); !configured) {
    return std::unexpected(configured.error());
  }
  if (auto sent = exchange(hop, request, deadline, tls_flags); !sent) {
    return std::unexpected(sent.error());
  }
  auto headers = query_headers(hop.request.get());
  if (!headers) return step_failed("WinHttpQueryHeaders", deadline, Stage::Head);
  hop.headers = std::move(*headers);
  return hop;
}

// Where a redirect leads, or nothing when this response is the final one.
// Which responses count as redirects is libcurl's rule.
Result<std::optional<Url>> redirect_target(const Hop& hop) {
  if (hop.status < 300 || hop.status > 399 || hop.status == 304) return std::nullopt;
  const auto location = find_header(hop.headers, "Location");
  if (!location || location->empty()) return std::nullopt;
  auto next = Url::parse(*location, &hop.url);
  const std::string shown(location->substr(0, 200));
  if (!next) return http_error(HttpError::Send, "the redirect to \"" + shown + "\" is not a URL");
  if (next->scheme() != "http" && next->scheme() != "https") {
    return http_error(HttpError::Send, "a redirect to \"" + shown + "\" is not followed (" +
                                           next->scheme() + " is not http or https)");
  }
  return std::optional<Url>(std::move(*next));
}

Result<Hop> follow_redirects(HINTERNET session, const HttpRequest& request,
                             const Deadline& deadline, DWORD& tls_flags) {
  Url url = request.url;
  for (long followed = 0;; ++followed) {
    auto hop = send_hop(session, url, request, deadline, tls_flags);
    if (!hop) return hop;
    auto next = redirect_target(*hop);
    if (!next) return std::unexpected(next.error());
    if (!*next) return hop;
    if (followed == MAX_REDIRECTS) {
      return http_error(HttpError::Send,
                        "more than " + std::to_string(MAX_REDIRECTS) + " redirects");
    }
    url = std::move(**next);
  }
}

bool has_body(int status) {
  return status >= 200 && status != 204 && status != 304;
}

void reserve_body(HttpResponse& response, std::optional<std::uint64_t> expected) {
  if (!expected) return;
  try {
    response.body.reserve(static_cast<std::size_t>(std::min(*expected, MAX_BODY_RESERVATION)));
  } catch (const std::bad_alloc&) {
    // Not fatal: the body may still fit as it grows.
  } catch (const std::length_error&) {
  }
}

bool append(std::vector<std::uint8_t>& body, const std::uint8_t* data, std::size_t size) {
  try {
    body.insert(body.end(), data, data + size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Reads the body to its end. An exception from the progress callback leaves
// through here; the caller's handles then close, which abandons the transfer.
Result<void> read_body(const Hop& hop, const HttpRequest& request, HttpResponse& response,
                       std::optional<std::uint64_t> expected, const Deadline& deadline) {
  HINTERNET handle = hop.request.get();
  std::vector<std::uint8_t> chunk(READ_CHUNK);
  std::uint64_t received = 0;
  for (;;) {
    if (deadline.passed()) return http_error(HttpError::Read, "the body did not arrive in time");
    if (!apply_timeouts(handle, deadline)) {
      return setup_failed("WinHttpSetTimeouts");
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(handle, &available)) {
      return step_failed("WinHttpQueryDataAvailable", deadline, Stage::Body);
    }
    if (available == 0) break;
    DWORD read = 0;
    if (!WinHttpReadData(handle, chunk.data(), std::min(available, READ_CHUNK), &read)) {
      return step_failed("WinHttpReadData", deadline, Stage::Body);
    }
    if (read == 0) break;
    if (!append(response.body, chunk.data(), read)) {
      return http_error(HttpError::Read, "out of memory");
    }
    received += read;
    if (request.on_progress) request.on_progress(read, expected);
  }
  // WinHTTP may report a connection closed early as the end of the body;
  // libcurl calls that a partial transfer, and so do we.
  const bool delimited = expected && has_body(hop.status) &&
                         !find_header(hop.headers, "Transfer-Encoding").has_value();
  if (delimited && received < *expected) {
    return http_error(HttpError::Read, "the connection closed after " + std::to_string(received) +
                                           " of " + std::to_string(*expected) + " bytes");
  }
  return {};
}

}  // namespace
}  // namespace nerova::net::winhttp

namespace nerova::net {

Result<HttpResponse> http_get(const HttpRequest& request) {
  if (request.url.scheme() != "http" && request.url.scheme() != "https") {
    return winhttp::http_error(HttpError::ClientBuild,
                               "unsupported scheme " + request.url.scheme());
  }
  // WinHTTP verifies only against the system's certificate stores and takes
  // no extra authority per request. Tests under Wine put their CA into the
  // prefix's store instead; a request that relies on this hook must not pass
  // here as if its CA had been trusted.
  if (request.tls.test_trusted_ca_file) {
    return winhttp::http_error(
        HttpError::ClientBuild,
        "WinHTTP cannot trust a CA file per request; add the CA to the system store");
  }
  for (const Header& header : request.headers) {
    if (!winhttp::is_sendable(header)) {
      return winhttp::http_error(HttpError::ClientBuild,
                                 "header \"" + header.name + "\" cannot be sent");
    }
  }
  const winhttp::Deadline deadline(request.timeout);
  auto session = winhttp::open_session(request);
  if (!session) return std::unexpected(session.error());
  DWORD tls_flags = 0;  // outlives every request handle that reports into it
  auto hop = winhttp::follow_redirects(session->get(), request, deadline, tls_flags);
  if (!hop) return std::unexpected(hop.error());

  // A length that is no number leaves the body's end unknown; libcurl
  // refuses such a response, where WinHTTP would read it as empty.
  const auto length = find_header(hop->headers, "Content-Length");
  std::optional<std::uint64_t> expected;
  if (length) expected = parse_content_length(*length);
  if (length && !expected && !find_header(hop->headers, "Transfer-Encoding")) {
    return winhttp::http_error(HttpError::Send, "the response's Content-Length \"" +
                                                    std::string(length->substr(0, 40)) +
                                                    "\" is not a number");
  }

  HttpResponse response;
  response.status = hop->status;
  response.final_url = hop->url.href();
  const bool skip =
      request.error_body == ErrorBody::Skip && (hop->status < 200 || hop->status > 299);
  if (!skip) {
    winhttp::reserve_body(response, expected);
    if (auto read = winhttp::read_body(*hop, request, response, expected, deadline); !read) {
      return std::unexpected(read.error());
    }
  }
  response.headers = std::move(hop->headers);
  return response;
}

}  // namespace nerova::net
