// The HTTP backend of the Windows build: WinHTTP in its asynchronous mode,
// each step awaited in turn by the calling thread (so that a stop request can
// end the wait), one session per request, certificates verified by the
// operating system. It behaves like the
// libcurl backend of the Linux build: same error kinds, same redirect limits,
// one time-out over the whole exchange, the proxy we chose from the
// environment and never the one in the Windows settings.
#include "net/http.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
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
  Internet session(
      WinHttpOpen(agent.empty() ? nullptr : agent.c_str(),
                  proxy->empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                  proxy->empty() ? WINHTTP_NO_PROXY_NAME : proxy->c_str(), WINHTTP_NO_PROXY_BYPASS,
                  WINHTTP_FLAG_ASYNC));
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

// What WinHTTP reports about one request handle, from its own threads. It
// lives as long as either side needs it: the request's thread, or WinHTTP
// until it reports the handle closing, which can come long after a stop
// request has let the request's thread go.
struct Reports {
  enum class Step { Idle, Pending, Done, Failed };

  std::mutex mutex;
  std::condition_variable changed;
  Step step = Step::Idle;
  DWORD awaited = 0;
  DWORD result = 0;
  DWORD error = 0;
  DWORD tls_flags = 0;
  bool abandoned = false;  // the request's thread no longer waits
  // WinHTTP writes into it until the read completes, whoever waits for that.
  std::vector<std::uint8_t> buffer;

  void record(DWORD status, LPVOID info, DWORD length) {
    const auto word = [&] {
      return info != nullptr && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
    };
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        tls_flags |= word();
        return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        if (step == Step::Pending && info != nullptr) {
          error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
          step = Step::Failed;
        }
        return;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        if (step == Step::Pending) {
          error = ERROR_WINHTTP_OPERATION_CANCELLED;
          step = Step::Failed;
        }
        return;
      default:
        break;
    }
    if (step != Step::Pending || status != awaited) return;
    result = status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE ? word() : length;
    step = Step::Done;
  }
};

// The context WinHTTP hands back with every report: one reference to the
// request's reports, let go of with the last report.
using ReportsRef = std::shared_ptr<Reports>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;
  auto* ref = reinterpret_cast<ReportsRef*>(context);
  const ReportsRef reports = *ref;
  {
    std::lock_guard lock(reports->mutex);
    reports->record(status, info, length);
    reports->changed.notify_all();
  }
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete ref;
}

// The session, and the connection and request handles of the hop in flight.
// WinHTTP runs in its asynchronous mode: each step of the request is begun
// on the request's thread and completes on one of WinHTTP's, which reports
// into the request's Reports. That is what lets a stop request (or the
// deadline) end a step that waits on the server: the waiting thread is let
// go at once and closes the handles, which tells WinHTTP to give up the
// step. Only the request's thread closes them, the request before its
// connection: a stop request comes from another thread, which may run while
// the request's thread is inside a WinHTTP call on those very handles, so it
// only marks the hop cancelled and wakes the waiting step.
class HopHandles {
 public:
  HopHandles(Internet session, std::stop_token stop, DWORD& tls_flags)
      : m_session(session.release()), m_tls_flags(tls_flags) {
    if (stop.stop_possible()) m_on_stop.emplace(std::move(stop), Cancel{this});
  }
  ~HopHandles() {
    m_on_stop.reset();  // waits for a stop callback that is running now
    close();
    WinHttpCloseHandle(m_session);
  }
  HopHandles(const HopHandles&) = delete;
  HopHandles& operator=(const HopHandles&) = delete;

  [[nodiscard]] HINTERNET session() const { return m_session; }
  [[nodiscard]] DWORD_PTR context() const { return m_context; }

  // Keeps the hop's connection; closes it and returns false once cancelled.
  bool adopt_connection(HINTERNET connection) {
    std::unique_lock lock(m_mutex);
    if (m_cancelled) {
      lock.unlock();
      WinHttpCloseHandle(connection);
      return false;
    }
    m_connection = connection;
    return true;
  }

  // Keeps the hop's request and has WinHTTP report its steps. False (the
  // handle closed) once cancelled or when WinHTTP refuses.
  bool adopt_request(HINTERNET request) {
    auto reports = std::make_shared<Reports>();
    auto ref = std::make_unique<ReportsRef>(reports);
    const auto context = reinterpret_cast<DWORD_PTR>(ref.get());
    constexpr DWORD REPORTED = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                               WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES;
    std::unique_lock lock(m_mutex);
    // Nothing is reported before the callback is in place, so until then
    // the reference stays ours.
    if (m_cancelled ||
        !WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&context),
                          sizeof(context)) ||
        WinHttpSetStatusCallback(request, on_status, REPORTED, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      lock.unlock();
      WinHttpCloseHandle(request);
      return false;
    }
    (void)ref.release();  // WinHTTP's now, until it reports the handle closing
    m_request = request;
    m_reports = std::move(reports);
    m_context = context;
    return true;
  }

  // Closes the hop's handles.
  void close() {
    std::unique_lock lock(m_mutex);
    close_hop(lock);
  }

  [[nodiscard]] bool cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
  }

  // Where a read step puts its bytes: at least `size` of them.
  [[nodiscard]] std::uint8_t* buffer(std::size_t size) {
    std::lock_guard lock(m_mutex);
    if (m_reports->buffer.size() < size) m_reports->buffer.resize(size);
    return m_reports->buffer.data();
  }

  // Begins a step with `begin` (a WinHTTP call's BOOL) and waits for WinHTTP
  // to report `done`, a stop request or the deadline, whichever comes first.
  // False when the step failed; GetLastError() then says why.
  template <class Begin>
  bool step(DWORD done, Begin begin, const Deadline& deadline) {
    std::shared_ptr<Reports> reports;
    {
      std::lock_guard lock(m_mutex);
      reports = m_reports;
    }
    if (!reports || cancelled()) {
      SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
      return false;
    }
    {
      std::lock_guard lock(reports->mutex);
      reports->step = Reports::Step::Pending;
      reports->awaited = done;
      reports->tls_flags = 0;
    }
    if (!begin()) {
      const DWORD error = GetLastError();
      std::lock_guard lock(reports->mutex);
      reports->step = Reports::Step::Idle;
      SetLastError(error);
      return false;
    }
    std::unique_lock lock(reports->mutex);
    const auto ended = [&] {
      return reports->step != Reports::Step::Pending || reports->abandoned;
    };
    bool timed_out = false;
    if (const auto end = deadline.end()) {
      timed_out = !reports->changed.wait_until(lock, *end, ended);
    } else {
      reports->changed.wait(lock, ended);
    }
    const bool ok = reports->step == Reports::Step::Done && !reports->abandoned && !timed_out;
    DWORD error = reports->error;
    if (reports->abandoned) error = ERROR_WINHTTP_OPERATION_CANCELLED;
    if (timed_out) error = ERROR_WINHTTP_TIMEOUT;
    const bool pending = reports->step == Reports::Step::Pending;
    m_tls_flags = reports->tls_flags;
    reports->step = Reports::Step::Idle;
    lock.unlock();
    // A step still pending is given up: closing its request tells WinHTTP.
    if (pending) close();
    if (!ok) SetLastError(error);
    return ok;
  }

  // What the last step reported: bytes available or read.
  [[nodiscard]] DWORD result() const {
    std::lock_guard lock(m_mutex);
    return m_reports ? m_reports->result : 0;
  }

 private:
  struct Cancel {
    HopHandles* self;
    void operator()() const noexcept {
      std::lock_guard lock(self->m_mutex);
      self->m_cancelled = true;
      if (self->m_reports) {
        std::lock_guard reports_lock(self->m_reports->mutex);
        self->m_reports->abandoned = true;
        self->m_reports->changed.notify_all();
      }
    }
  };

  // Takes the handles under the lock and closes them without it: WinHTTP
  // may report the closing from within WinHttpCloseHandle, on this thread.
  void close_hop(std::unique_lock<std::mutex>& lock) {
    const HINTERNET request = std::exchange(m_request, nullptr);
    const HINTERNET connection = std::exchange(m_connection, nullptr);
    lock.unlock();
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
    lock.lock();
  }

  const HINTERNET m_session;
  DWORD& m_tls_flags;
  mutable std::mutex m_mutex;
  HINTERNET m_connection = nullptr;
  HINTERNET m_request = nullptr;
  std::shared_ptr<Reports> m_reports;  // of m_request, kept for its reads' buffer
  DWORD_PTR m_context = 0;
  bool m_cancelled = false;
  std::optional<std::stop_callback<Cancel>> m_on_stop;
};

// One request and its response head; `handles` owns the two handles.
struct Hop {
  Url url;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  int status = 0;
  Headers headers;
};

std::unexpected<Error> cancelled() {
  return http_error(HttpError::Cancelled, "");
}

Result<void> configure(const Hop& hop, const HttpRequest& request) {
  HINTERNET handle = hop.request;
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
                      DWORD& tls_flags, HopHandles& handles) {
  HINTERNET handle = hop.request;
  const bool has_credentials = request.proxy && !request.proxy->username.empty();
  if (has_credentials) (void)set_proxy_credentials(handle, *request.proxy);
  bool challenge_answered = false;
  for (int attempt = 0;; ++attempt) {
    if (!apply_timeouts(handle, deadline)) {
      return setup_failed("WinHttpSetTimeouts");
    }
    tls_flags = 0;
    const auto send = [&] {
      return WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                0, 0, handles.context());
    };
    if (!handles.step(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, send, deadline)) {
      return step_failed("WinHttpSendRequest", deadline, Stage::Head, tls_flags);
    }
    const auto receive = [&] { return WinHttpReceiveResponse(handle, nullptr); };
    if (!handles.step(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, receive, deadline)) {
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
                     const Deadline& deadline, DWORD& tls_flags, HopHandles& handles) {
  handles.close();
  Hop hop{url, nullptr, nullptr, 0, {}};
  const bool secure = url.scheme() == "https";
  // The host by name, so that the certificate is checked against that name.
  const std::wstring host = widen(url.hostname());
  hop.connection = WinHttpConnect(session, host.c_str(), effective_port(url), 0);
  if (hop.connection == nullptr) return setup_failed("WinHttpConnect");
  if (!handles.adopt_connection(hop.connection)) return cancelled();
  // The URL is already normalised and escaped: WinHTTP must send it as it is.
  std::string target = url.pathname();
  if (url.query()) target += "?" + *url.query();
  const std::wstring object = widen(target);
  hop.request =
      WinHttpOpenRequest(hop.connection, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                         (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                             WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  if (hop.request == nullptr) return setup_failed("WinHttpOpenRequest");
  if (!handles.adopt_request(hop.request)) return setup_failed("WinHttpSetStatusCallback");
  if (auto configured = configure(hop, request); !configured) {
    return std::unexpected(configured.error());
  }
  if (auto sent = exchange(hop, request, deadline, tls_flags, handles); !sent) {
    return std::unexpected(sent.error());
  }
  auto headers = query_headers(hop.request);
  if (!headers) return step_failed("WinHttpQueryHeaders", deadline, Stage::Head);
  hop.headers = std::move(*headers);
  return hop;
}

// Where a redirect leads, or nothing when this response is the final one.
// Which responses count as redirects is libcurl's rule.
Result<std::optional<Url>> redirect_target(const Hop& hop, const HttpRequest& request) {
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
  if (next->scheme() == "http" && request.plain_http_redirects == PlainHttpRedirects::Refuse) {
    return http_error(HttpError::Send,
                      "the redirect to \"" + shown + "\" is refused: only https is allowed");
  }
  return std::optional<Url>(std::move(*next));
}

Result<Hop> follow_redirects(HINTERNET session, const HttpRequest& request,
                             const Deadline& deadline, DWORD& tls_flags, HopHandles& handles) {
  Url url = request.url;
  for (long followed = 0;; ++followed) {
    auto hop = send_hop(session, url, request, deadline, tls_flags, handles);
    if (!hop) return hop;
    auto next = redirect_target(*hop, request);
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
                       std::optional<std::uint64_t> expected, const Deadline& deadline,
                       HopHandles& handles) {
  HINTERNET handle = hop.request;
  std::uint8_t* const chunk = handles.buffer(READ_CHUNK);
  std::uint64_t received = 0;
  for (;;) {
    if (request.cancel.stop_requested()) return cancelled();
    if (deadline.passed()) return http_error(HttpError::Read, "the body did not arrive in time");
    if (!apply_timeouts(handle, deadline)) {
      return setup_failed("WinHttpSetTimeouts");
    }
    const auto query = [&] { return WinHttpQueryDataAvailable(handle, nullptr); };
    if (!handles.step(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, query, deadline)) {
      return step_failed("WinHttpQueryDataAvailable", deadline, Stage::Body);
    }
    const DWORD available = handles.result();
    if (available == 0) break;
    const auto read_data = [&] {
      return WinHttpReadData(handle, chunk, std::min(available, READ_CHUNK), nullptr);
    };
    if (!handles.step(WINHTTP_CALLBACK_STATUS_READ_COMPLETE, read_data, deadline)) {
      return step_failed("WinHttpReadData", deadline, Stage::Body);
    }
    const DWORD read = handles.result();
    if (read == 0) break;
    if (request.max_body_bytes && read > *request.max_body_bytes - received) {
      return http_error(
          HttpError::TooLarge,
          "the body grew past the limit of " + std::to_string(*request.max_body_bytes) + " bytes");
    }
    if (!append(response.body, chunk, read)) {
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
    if (!is_sendable_header(header)) {
      return winhttp::http_error(HttpError::ClientBuild,
                                 "header \"" + header.name + "\" cannot be sent");
    }
  }
  if (request.cancel.stop_requested()) return winhttp::cancelled();
  const winhttp::Deadline deadline(request.timeout);
  auto session = winhttp::open_session(request);
  if (!session) return std::unexpected(session.error());
  DWORD tls_flags = 0;  // outlives every request handle that reports into it
  // Whatever fails once the request has been cancelled failed because of that.
  winhttp::HopHandles handles(*std::move(session), request.cancel, tls_flags);
  auto hop = winhttp::follow_redirects(handles.session(), request, deadline, tls_flags, handles);
  if (!hop) return handles.cancelled() ? winhttp::cancelled() : std::unexpected(hop.error());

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
    const auto limit = request.max_body_bytes;
    if (expected && limit && *expected > *limit && winhttp::has_body(hop->status)) {
      return winhttp::http_error(HttpError::TooLarge,
                                 "Content-Length " + std::to_string(*expected) +
                                     " is over the limit of " + std::to_string(*limit) + " bytes");
    }
    winhttp::reserve_body(response, expected);
    if (auto read = winhttp::read_body(*hop, request, response, expected, deadline, handles);
        !read) {
      return handles.cancelled() ? winhttp::cancelled() : std::unexpected(read.error());
    }
  }
  response.headers = std::move(hop->headers);
  return response;
}

}  // namespace nerova::net
