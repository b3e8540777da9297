// The HTTP backend of the Linux build: one libcurl easy handle per request,
// verifying servers against the system's OpenSSL trust store.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include "base/ascii.hpp"
#include "base/unique_handle.hpp"
#include "net/http.hpp"

namespace nerova::net {
namespace {

using Easy = UniquePtr<CURL, curl_easy_cleanup>;
using HeaderList = UniquePtr<curl_slist, curl_slist_free_all>;

std::unexpected<Error> http_error(HttpError code, std::string detail) {
  std::string message(to_string(code));
  if (!detail.empty()) message += ": " + detail;
  return fail(code, std::move(message));
}

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// What one transfer has seen so far. The callbacks never throw: failures are
// recorded here and the transfer is abandoned.
struct Transfer {
  Transfer(const HttpRequest& req, HttpResponse& res) : request(req), response(res) {}

  const HttpRequest& request;
  HttpResponse& response;
  int status = 0;
  bool final_head = false;  // the head of the response we keep has been read
  bool skipping = false;    // a non-2xx body that the request does not want
  bool skipped = false;
  bool out_of_memory = false;
  bool too_large = false;
  bool cancelled = false;
  std::optional<std::uint64_t> expected;
  std::exception_ptr callback_failure;

  bool is_followed_redirect() const {
    return status >= 300 && status < 400 && status != 304 &&
           find_header(response.headers, "Location").has_value();
  }

  // False when the transfer is to be abandoned.
  bool on_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // Every response (redirects and 1xx included) starts afresh.
      response.headers.clear();
      const auto space = line.find(' ');
      int code = 0;
      if (space != std::string_view::npos) {
        const auto digits = line.substr(space + 1, 3);
        std::from_chars(digits.data(), digits.data() + digits.size(), code);
      }
      status = code;
      return true;
    }
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {  // the end of a head
      if (status >= 200 && !is_followed_redirect()) return end_of_final_head();
      return true;
    }
    add_response_header_line(response.headers, line);
    return true;
  }

  // False when the announced body is over the request's limit.
  bool end_of_final_head() {
    final_head = true;
    response.status = status;
    if (auto length = find_header(response.headers, "Content-Length")) {
      expected = parse_content_length(*length);
    }
    skipping = request.error_body == ErrorBody::Skip && (status < 200 || status > 299);
    if (skipping || !expected) return true;
    const bool has_body = status != 204 && status != 304;
    if (has_body && request.max_body_bytes && *expected > *request.max_body_bytes) {
      too_large = true;
      return false;
    }
    try {
      response.body.reserve(static_cast<std::size_t>(std::min(*expected, MAX_BODY_RESERVATION)));
    } catch (const std::bad_alloc&) {
      // Not fatal: the body may still fit as it grows.
    } catch (const std::length_error&) {
    }
    return true;
  }

  bool is_cancelled() {
    cancelled = cancelled || request.cancel.stop_requested();
    return cancelled;
  }

  bool on_body(const char* data, std::size_t size) {
    if (!final_head && !end_of_final_head()) return false;
    if (skipping) {
      skipped = true;
      return false;
    }
    if (is_cancelled()) return false;
    if (request.max_body_bytes && size > *request.max_body_bytes - response.body.size()) {
      too_large = true;
      return false;
    }
    try {
      response.body.insert(response.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                           reinterpret_cast<const std::uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      return false;
    } catch (const std::length_error&) {
      out_of_memory = true;
      return false;
    }
    if (request.on_progress) {
      try {
        request.on_progress(size, expected);
      } catch (...) {
        callback_failure = std::current_exception();
        return false;
      }
    }
    return true;
  }
};

extern "C" std::size_t header_callback(char* data, std::size_t size, std::size_t count,
                                       void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    if (!transfer->on_header_line(std::string_view(data, size * count))) return 0;
  } catch (...) {
    transfer->out_of_memory = true;  // only allocation can fail here
    return 0;
  }
  return size * count;
}

extern "C" std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->on_body(data, size * count) ? size * count : 0;
}

// libcurl calls this at least about once a second whatever the transfer is
// waiting for, which is what lets a stop request end it.
extern "C" int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->is_cancelled() ? 1 : 0;
}

HttpError classify(CURLcode code, bool head_received) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return head_received ? HttpError::Read : HttpError::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpError::Tls;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      return HttpError::ClientBuild;
    default:
      return head_received ? HttpError::Read : HttpError::Send;
  }
}

// Options that only fail when libcurl lacks a feature we rely on.
template <class Value>
bool set(CURL* handle, CURLoption option, Value value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

bool configure(CURL* handle, const HttpRequest& request, const std::string& url,
               const std::string& proxy, curl_slist* headers, Transfer& transfer, char* errors) {
  const auto timeout_ms = std::clamp<std::chrono::milliseconds::rep>(
      request.timeout.count(), 0, std::numeric_limits<long>::max());
  bool ok =
      set(handle, CURLOPT_ERRORBUFFER, errors) && set(handle, CURLOPT_URL, url.c_str()) &&
      set(handle, CURLOPT_PATH_AS_IS, 1L) &&  // the URL is already normalised
      set(handle, CURLOPT_NOSIGNAL, 1L) && set(handle, CURLOPT_PROTOCOLS_STR, "http,https") &&
      set(handle, CURLOPT_REDIR_PROTOCOLS_STR,
          request.plain_http_redirects == PlainHttpRedirects::Follow ? "http,https" : "https") &&
      set(handle, CURLOPT_FOLLOWLOCATION, 1L) && set(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS) &&
      set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms)) &&
      // Always explicit, so that libcurl never consults the environment
      // itself: the proxy rule is ours and the same for every backend.
      set(handle, CURLOPT_PROXY, proxy.c_str()) && set(handle, CURLOPT_NOPROXY, "") &&
      set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
      set(handle, CURLOPT_USERAGENT, request.user_agent.c_str()) &&
      set(handle, CURLOPT_HTTPHEADER, headers) &&
      set(handle, CURLOPT_HEADERFUNCTION, header_callback) &&
      set(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer)) &&
      set(handle, CURLOPT_WRITEFUNCTION, write_callback) &&
      set(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer)) &&
      set(handle, CURLOPT_SSL_VERIFYPEER,
          request.tls.certificates == CertificateCheck::Verify ? 1L : 0L) &&
      set(handle, CURLOPT_SSL_VERIFYHOST, request.tls.hostnames == HostnameCheck::Verify ? 2L : 0L);
  if (ok && request.cancel.stop_possible()) {
    ok = set(handle, CURLOPT_XFERINFOFUNCTION, progress_callback) &&
         set(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer)) &&
         set(handle, CURLOPT_NOPROGRESS, 0L);
  }
  if (ok && request.tls.test_trusted_ca_file) {
    // Debian's libcurl keeps its CA directory when CAINFO changes, so the
    // system's authorities stay trusted next to the test CA.
    const std::string ca = request.tls.test_trusted_ca_file->string();
    ok = set(handle, CURLOPT_CAINFO, ca.c_str()) && set(handle, CURLOPT_PROXY_CAINFO, ca.c_str());
  }
  return ok;
}

std::string too_large_detail(const Transfer& transfer) {
  const std::uint64_t limit = transfer.request.max_body_bytes.value_or(0);
  const std::string over = " the limit of " + std::to_string(limit) + " bytes";
  if (transfer.expected && *transfer.expected > limit) {
    return "Content-Length " + std::to_string(*transfer.expected) + " is over" + over;
  }
  return "the body grew past" + over;
}

// The words for a redirect to plain http that libcurl refused to follow
// because only https is allowed (CURLOPT_REDIR_PROTOCOLS_STR). The headers
// are still those of the redirect.
std::optional<std::string> refused_redirect(const Transfer& transfer) {
  if (transfer.request.plain_http_redirects != PlainHttpRedirects::Refuse ||
      !transfer.is_followed_redirect()) {
    return std::nullopt;
  }
  const std::string_view location = *find_header(transfer.response.headers, "Location");
  if (!ascii::equals_ignore_case(location.substr(0, 5), "http:")) return std::nullopt;
  return "the redirect to \"" + std::string(location.substr(0, 200)) +
         "\" is refused: only https is allowed";
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
  if (request.url.scheme() != "http" && request.url.scheme() != "https") {
    return http_error(HttpError::ClientBuild, "unsupported scheme " + request.url.scheme());
  }
  if (!global_init()) return http_error(HttpError::ClientBuild, "libcurl did not initialise");
  Easy handle(curl_easy_init());
  if (!handle) return http_error(HttpError::ClientBuild, "no libcurl handle");

  HeaderList headers;
  for (const Header& header : request.headers) {
    if (!is_sendable_header(header)) {
      return http_error(HttpError::ClientBuild, "header \"" + header.name + "\" cannot be sent");
    }
    const std::string line = header.name + ": " + header.value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return http_error(HttpError::ClientBuild, "out of memory");
    (void)headers.release();
    headers.reset(appended);
  }

  HttpResponse response;
  Transfer transfer(request, response);
  char errors[CURL_ERROR_SIZE] = {};
  const std::string url = request.url.href();
  const std::string proxy = request.proxy ? request.proxy->to_url() : std::string();
  if (!configure(handle.get(), request, url, proxy, headers.get(), transfer, errors)) {
    return http_error(HttpError::ClientBuild, "libcurl refused an option");
  }

  if (transfer.is_cancelled()) return http_error(HttpError::Cancelled, "");
  const CURLcode code = curl_easy_perform(handle.get());
  if (transfer.callback_failure) std::rethrow_exception(transfer.callback_failure);
  if (transfer.cancelled) return http_error(HttpError::Cancelled, "");
  if (transfer.too_large) return http_error(HttpError::TooLarge, too_large_detail(transfer));
  if (transfer.out_of_memory) return http_error(HttpError::Read, "out of memory");
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.skipped)) {
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      if (auto refused = refused_redirect(transfer)) return http_error(HttpError::Send, *refused);
    }
    std::string detail = errors[0] != '\0' ? std::string(errors) : curl_easy_strerror(code);
    return http_error(classify(code, transfer.final_head), std::move(detail));
  }
  // A response without a body: only its head can be over the limit.
  if (!transfer.final_head && !transfer.end_of_final_head()) {
    return http_error(HttpError::TooLarge, too_large_detail(transfer));
  }

  char* effective = nullptr;
  if (curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    response.final_url = effective;
  }
  return response;
}

}  // namespace nerova::net
