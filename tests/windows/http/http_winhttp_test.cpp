// The WinHTTP backend of net::http_get against real servers on the Linux side
// of Wine: HTTPS with a test CA trusted in this prefix's ROOT store, a server
// whose certificate names another host, a self-signed one, plain HTTP, and
// tinyproxy with and without a password. run_http_test.py starts them all and
// hands their ports and logs over in NEROVA_HTTP_* variables.
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/proxy.hpp"
#include "support/test_support.hpp"

namespace nerova::net {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string port(const char* name) {
  return env(name);
}

std::string good(std::string_view path, std::string_view host = "localhost") {
  return "https://" + std::string(host) + ":" + port("NEROVA_HTTP_GOOD") + std::string(path);
}

std::string plain(std::string_view path) {
  return "http://localhost:" + port("NEROVA_HTTP_PLAIN") + std::string(path);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t found = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

HttpRequest get(const std::string& address) {
  auto url = Url::parse(address);
  if (!url) throw std::invalid_argument("not a URL: " + address);
  HttpRequest request;
  request.url = std::move(*url);
  request.user_agent = "nerova-http-test/1.0";
  request.timeout = 20s;
  return request;
}

// "200 <body>" for a response, the error kind's name for a failure.
std::string outcome(const Result<HttpResponse>& result) {
  if (result) {
    return std::to_string(result->status) + " " +
           std::string(result->body.begin(), result->body.end());
  }
  for (const HttpError kind :
       {HttpError::ClientBuild, HttpError::Send, HttpError::Tls, HttpError::Timeout,
        HttpError::Read, HttpError::TooLarge, HttpError::Cancelled}) {
    if (result.error().is(kind)) return std::string(to_string(kind));
  }
  return "?";
}

const std::string TLS_FAILED(to_string(HttpError::Tls));
const std::string SEND_FAILED(to_string(HttpError::Send));
const std::string READ_FAILED(to_string(HttpError::Read));
const std::string TOO_LARGE(to_string(HttpError::TooLarge));
const std::string CANCELLED(to_string(HttpError::Cancelled));

// Requests that the server logged (one JSON line each) since the last call.
class ServerLog {
 public:
  std::string take() {
    const std::string all = read_text(env("NEROVA_HTTP_LOG"));
    std::string fresh = all.substr(std::min(m_seen, all.size()));
    m_seen = all.size();
    return fresh;
  }

 private:
  std::size_t m_seen = 0;
};

TEST(WinHttp, CertificatesAreVerifiedByWindowsUnlessASwitchSaysOtherwise) {
  const std::string wrong_host = port("NEROVA_HTTP_WRONG_HOST");
  const std::string self_signed = port("NEROVA_HTTP_SELF_SIGNED");
  using C = CertificateCheck;
  using H = HostnameCheck;
  struct Case {
    std::string url;
    C certificates;
    H hostnames;
    std::string outcome;
  };
  const Case cases[] = {
      // Trusted through the ROOT store alone: no CA file goes with the request.
      // (By name: Wine 8 matches only the DNS names of a certificate, so an
      // IP address in the URL fails there even though the certificate has it.)
      {good("/ok"), C::Verify, H::Verify, "200 hello"},
      // Signed by the trusted CA, for wrong.example.
      {"https://localhost:" + wrong_host + "/ok", C::Verify, H::Verify, TLS_FAILED},
      {"https://localhost:" + wrong_host + "/ok", C::AcceptInvalid, H::Verify, TLS_FAILED},
      {"https://localhost:" + wrong_host + "/ok", C::Verify, H::AcceptInvalid, "200 hello"},
      {"https://localhost:" + wrong_host + "/ok", C::AcceptInvalid, H::AcceptInvalid, "200 hello"},
      // For localhost, signed by itself.
      {"https://localhost:" + self_signed + "/ok", C::Verify, H::Verify, TLS_FAILED},
      {"https://localhost:" + self_signed + "/ok", C::Verify, H::AcceptInvalid, TLS_FAILED},
      {"https://localhost:" + self_signed + "/ok", C::AcceptInvalid, H::Verify, "200 hello"},
      {"https://localhost:" + self_signed + "/ok", C::AcceptInvalid, H::AcceptInvalid, "200 hello"},
  };
  // Twice over: a request that accepted a bad certificate must leave nothing
  // behind that lets the next, strict one through.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url + " certificates " + std::to_string(static_cast<int>(c.certificates)) +
                   " hostnames " + std::to_string(static_cast<int>(c.hostnames)));
      HttpRequest request = get(c.url);
      request.tls.certificates = c.certificates;
      request.tls.hostnames = c.hostnames;
      const auto result = http_get(request);
      EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
    }
  }
}

TEST(WinHttp, ACaFileCannotBeTrustedPerRequest) {
  HttpRequest request = get(good("/ok"));
  request.tls.test_trusted_ca_file = "ca.pem";
  const auto result = http_get(request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(HttpError::ClientBuild)) << result.error().message;
}

TEST(WinHttp, RequestHeadersGoOutAsCurlSendsThem) {
  ServerLog log;
  log.take();
  struct Case {
    Headers headers;
    std::vector<std::string> logged;  // substrings of the server's log line
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {{},
       {R"("User-Agent": "nerova-http-test/1.0")", R"("Accept": "*/*")"},
       {"Authorization", "Cookie"}},
      {{{"Accept", "application/json"}, {"X-Channel", "beta"}},
       {R"("Accept": "application/json")", R"("X-Channel": "beta")"},
       {"*/*"}},
      // The caller's spelling, and no second Accept of ours.
      {{{"accept", "application/octet-stream"}},
       {R"("accept": "application/octet-stream")"},
       {R"("Accept")"}},
      // A header without a value is not sent, as with libcurl.
      {{{"X-Empty", ""}, {"X-Blank", "  "}}, {"User-Agent"}, {"X-Empty", "X-Blank"}},
  };
  for (const Case& c : cases) {
    HttpRequest request = get(good("/ok"));
    request.headers = c.headers;
    ASSERT_EQ(outcome(http_get(request)), "200 hello");
    const std::string line = log.take();
    SCOPED_TRACE(line);
    EXPECT_EQ(count(line, "\"path\""), 1U);
    for (const std::string& text : c.logged) EXPECT_NE(line.find(text), std::string::npos) << text;
    for (const std::string& text : c.absent) EXPECT_EQ(line.find(text), std::string::npos) << text;
  }
  // Headers that would split the request are refused before anything is sent.
  for (const Header& bad : {Header{"X-A", "1\r\nX-B: 2"}, Header{"Bad Name", "1"}, Header{"", "1"},
                            Header{"X-A", std::string("1\0", 2)}}) {
    HttpRequest request = get(good("/ok"));
    request.headers = {bad};
    const auto result = http_get(request);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(HttpError::ClientBuild)) << result.error().message;
  }
  EXPECT_EQ(log.take(), "");
}

TEST(WinHttp, RedirectsAreFollowedAsLibcurlFollowsThem) {
  ServerLog log;
  log.take();
  struct Case {
    std::string path;
    std::string outcome;
    std::string final_url;
    std::size_t requests;  // what the good server saw (the plain one shares its log)
  };
  const Case cases[] = {
      // 302 relative, 301 to plain http on another port, 307 back to https.
      {"/chain", "200 hello", good("/ok"), 4},
      {"/c10", "200 hello", good("/c0"), 11},  // ten redirects are allowed
      {"/c11", SEND_FAILED, "", 11},           // the eleventh is not followed
      {"/loop", SEND_FAILED, "", 11},
      {"/to-ftp", SEND_FAILED, "", 1},
      {"/to-nowhere", SEND_FAILED, "", 1},  // Location is no URL
      {"/no-location", "302 moved", good("/no-location"), 1},
      {"/not-modified", "304 ", good("/not-modified"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = http_get(get(good(c.path)));
    EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
    if (result) {
      EXPECT_EQ(result->final_url, c.final_url);
    }
    EXPECT_EQ(count(log.take(), "\"path\""), c.requests);
  }
}

TEST(WinHttp, ARedirectToPlainHttpIsFollowedOnlyWhenAllowed) {
  ServerLog log;
  log.take();
  struct Case {
    std::string path;
    PlainHttpRedirects redirects;
    std::string outcome;
    std::size_t requests;
  };
  const Case cases[] = {
      {"/away", PlainHttpRedirects::Follow, "200 hello", 2},
      {"/away", PlainHttpRedirects::Refuse, SEND_FAILED, 1},
      {"/chain", PlainHttpRedirects::Refuse, SEND_FAILED, 2},  // its second hop is plain http
      {"/c2", PlainHttpRedirects::Refuse, "200 hello", 3},     // https all the way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.redirects == PlainHttpRedirects::Refuse ? " refuse" : " follow"));
    HttpRequest request = get(good(c.path));
    request.plain_http_redirects = c.redirects;
    const auto result = http_get(request);
    EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
    if (!result) {
      EXPECT_NE(result.error().message.find("only https"), std::string::npos)
          << result.error().message;
    }
    EXPECT_EQ(count(log.take(), "\"path\""), c.requests);
  }
}

TEST(WinHttp, CredentialsStayWithTheOriginTheyWereMeantFor) {
  ServerLog log;
  log.take();
  HttpRequest request = get(good("/away"));  // 302 to the same server in plain http
  request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}};
  ASSERT_EQ(outcome(http_get(request)), "200 hello");
  const std::string lines = log.take();
  EXPECT_EQ(count(lines, "Bearer secret"), 1U) << lines;
  EXPECT_EQ(count(lines, "a=b"), 1U) << lines;

  // User information in the URL becomes Basic credentials.
  ASSERT_EQ(
      outcome(http_get(get("https://user:p%40ss@localhost:" + port("NEROVA_HTTP_GOOD") + "/ok"))),
      "200 hello");
  EXPECT_NE(log.take().find("Basic " + testing::base64("user:p@ss")), std::string::npos);
}

TEST(WinHttp, ALargeBodyStreamsIntoOneBufferWithProgress) {
  const std::size_t size = std::stoul(env("NEROVA_HTTP_LARGE_SIZE"));
  std::size_t received = 0;
  std::size_t chunks = 0;
  std::optional<std::uint64_t> total;
  HttpRequest request = get(good("/large"));
  request.on_progress = [&](std::size_t chunk, std::optional<std::uint64_t> expected) {
    received += chunk;
    ++chunks;
    total = expected;
  };
  const auto result = http_get(request);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->body.size(), size);
  // The driver's pattern: byte i is (i * 7 + i / 251) mod 256.
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (result->body[i] != static_cast<std::uint8_t>(i * 7 + i / 251)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0U);
  EXPECT_EQ(received, size);
  EXPECT_GT(chunks, 1U);
  EXPECT_EQ(total, size);
  EXPECT_GE(result->body.capacity(), size);
}

TEST(WinHttp, BodiesThatDoNotAddUpAreReadErrors) {
  struct Case {
    std::string path;
    std::string outcome;
  };
  const Case cases[] = {
      {"/short", READ_FAILED},  // Content-Length 1000, four bytes, then closed
      // A terabyte announced: only the bounded reservation is made, then the
      // missing bytes are an error like any other.
      {"/huge-length", READ_FAILED},
      {"/bad-length", SEND_FAILED},  // not a number: where the body ends is unknown
      {"/empty", "200 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = http_get(get(good(c.path)));
    EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
  }
}

TEST(WinHttp, ABodyOverTheRequestsLimitFailsAsSoonAsItIsKnown) {
  const std::uint64_t limit = std::stoull(env("NEROVA_HTTP_BODY_LIMIT"));
  const std::string at_limit = "200 " + std::string(limit, 'a');
  struct Case {
    std::string path;
    ErrorBody error_body;
    std::string outcome;
  };
  const Case cases[] = {
      {"/at-limit", ErrorBody::Keep, at_limit},
      {"/at-limit-chunked", ErrorBody::Keep, at_limit},
      {"/announced-over", ErrorBody::Keep, TOO_LARGE},  // by its Content-Length alone
      {"/grows-over", ErrorBody::Keep, TOO_LARGE},      // chunked: by its first half
      {"/missing-over", ErrorBody::Keep, TOO_LARGE},
      {"/missing-over", ErrorBody::Skip, "404 "},  // a body not read is no body
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.error_body == ErrorBody::Skip ? " skip" : ""));
    HttpRequest request = get(good(c.path));
    request.max_body_bytes = limit;
    request.error_body = c.error_body;
    const auto result = http_get(request);
    EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
  }
}

TEST(WinHttp, AStopRequestCancelsTheRequestWhereverItWaits) {
  ServerLog log;
  log.take();
  {
    SCOPED_TRACE("stopped before it starts");
    std::stop_source stop;
    stop.request_stop();
    HttpRequest request = get(good("/ok"));
    request.cancel = stop.get_token();
    EXPECT_EQ(outcome(http_get(request)), CANCELLED);
    EXPECT_EQ(log.take(), "");
  }
  {
    SCOPED_TRACE("stopped between two reads of the body");
    std::stop_source stop;
    std::size_t chunks = 0;
    HttpRequest request = get(good("/large"));
    request.cancel = stop.get_token();
    request.on_progress = [&](std::size_t, std::optional<std::uint64_t>) {
      ++chunks;
      stop.request_stop();
    };
    const auto result = http_get(request);
    EXPECT_EQ(outcome(result), CANCELLED) << (result ? "" : result.error().message);
    EXPECT_EQ(chunks, 1U);
  }
  // The server stalls for 30 s; without a time-out only the stop request can
  // end these before it.
  for (const std::string path : {"/stall", "/stall-body"}) {
    SCOPED_TRACE("stopped while waiting on " + path);
    std::stop_source stop;
    HttpRequest request = get(good(path));
    request.timeout = 0ms;
    request.cancel = stop.get_token();
    auto result = std::async(std::launch::async, [&] { return http_get(request); });
    std::string seen;
    for (int i = 0; i < 400 && seen.find(path) == std::string::npos; ++i) {
      std::this_thread::sleep_for(25ms);
      seen += log.take();
    }
    stop.request_stop();
    // A bound that only catches a request left waiting for the server.
    ASSERT_EQ(result.wait_for(25s), std::future_status::ready);
    const auto cancelled = result.get();
    EXPECT_EQ(outcome(cancelled), CANCELLED) << (cancelled ? "" : cancelled.error().message);
  }
  // The backend is left in order for the next request.
  EXPECT_EQ(outcome(http_get(get(good("/ok")))), "200 hello");
}

// A stop request comes from another thread at any moment, also while the
// request's thread is inside a WinHTTP call (sending, receiving the head,
// querying or reading the body) on the handles of the hop. Stops spread over
// the whole exchange, again and again: each request ends complete or
// cancelled, never otherwise and never with a crash.
TEST(WinHttp, StopsAtAnyMomentOfAnExchangeEndItCleanly) {
  using Clock = std::chrono::steady_clock;
  const std::size_t size = std::stoul(env("NEROVA_HTTP_LARGE_SIZE"));
  const auto full_run = [] {
    const auto start = Clock::now();
    const auto result = http_get(get(good("/large")));
    EXPECT_TRUE(result.has_value());
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  };
  const auto span = full_run();
  constexpr int ROUNDS = 120;
  int cancelled_count = 0;
  int completed_count = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto delay = span * round / ROUNDS;
    std::stop_source stop;
    HttpRequest request = get(good("/large"));
    request.cancel = stop.get_token();
    auto result = std::async(std::launch::async, [&] { return http_get(request); });
    std::this_thread::sleep_for(delay);
    stop.request_stop();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready) << "round " << round;
    const auto ended = result.get();
    if (ended) {
      ++completed_count;
      EXPECT_EQ(ended->status, 200) << "round " << round;
      EXPECT_EQ(ended->body.size(), size) << "round " << round;
    } else {
      ++cancelled_count;
      EXPECT_EQ(outcome(ended), CANCELLED) << "round " << round << ": " << ended.error().message;
    }
  }
  // The spread reached into the exchange, not only before or after it.
  EXPECT_GT(cancelled_count, 0);
  std::cout << "stopped " << cancelled_count << ", completed " << completed_count << " of "
            << ROUNDS << " over " << span.count() << " us\n";
  EXPECT_EQ(outcome(http_get(get(good("/ok")))), "200 hello");
}

TEST(WinHttp, ErrorBodiesAreReadOnlyWhenAskedFor) {
  for (const ErrorBody mode : {ErrorBody::Keep, ErrorBody::Skip}) {
    HttpRequest request = get(good("/missing"));
    request.error_body = mode;
    const auto result = http_get(request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(std::string(result->body.begin(), result->body.end()),
              mode == ErrorBody::Keep ? "not found" : "");
    EXPECT_EQ(find_header(result->headers, "x-reason"), "absent");
  }
}

TEST(WinHttp, TheOverallTimeOutEndsAStalledExchange) {
  struct Case {
    std::string path;
    HttpError kind;
  };
  const Case cases[] = {
      {"/stall", HttpError::Timeout},    // no head within the time
      {"/stall-body", HttpError::Read},  // half the body, then nothing
      {"/slow1", HttpError::Timeout},    // two hops of 0.6 s: the time covers both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request = get(good(c.path));
    request.timeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    const auto result = http_get(request);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(c.kind)) << result.error().message;
    EXPECT_NE(result.error().message.find("timed out"), std::string::npos)
        << result.error().message;
    // The server stalls for 30 s: the time-out, not the server, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  }
}

TEST(WinHttp, AProgressCallbackThatThrowsAbandonsTheTransfer) {
  HttpRequest request = get(good("/large"));
  request.on_progress = [](std::size_t, std::optional<std::uint64_t>) {
    throw std::runtime_error("stop");
  };
  EXPECT_THROW((void)http_get(request), std::runtime_error);
  // The backend is left in order for the next request.
  EXPECT_EQ(outcome(http_get(get(good("/ok")))), "200 hello");
}

TEST(WinHttp, UnreachableServersAreSendErrors) {
  const auto refused =
      http_get(get("https://127.0.0.1:" + port("NEROVA_HTTP_CLOSED_PORT") + "/ok"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(HttpError::Send)) << refused.error().message;
  const auto unknown = http_get(get("https://nerova-no-such-host.invalid/ok"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(HttpError::Send)) << unknown.error().message;
}

// The proxy comes from our own environment rule, handed to WinHTTP by name;
// Windows' Internet settings are never asked.
class ThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
      testing::set_environment(name, std::nullopt);
    }
    m_seen = read_text(env("NEROVA_HTTP_PROXY_LOG")).size();
  }
  void TearDown() override { SetUp(); }

  // What the proxy logged since the test began.
  std::string proxy_log() const { return read_text(env("NEROVA_HTTP_PROXY_LOG")).substr(m_seen); }

  static std::string proxy_url() { return "http://127.0.0.1:" + port("NEROVA_HTTP_PROXY"); }

  static Result<HttpResponse> get_by_environment(const std::string& address) {
    HttpRequest request = get(address);
    request.proxy = proxy_for(request.url, process_environment());
    return http_get(request);
  }

  std::size_t m_seen = 0;
};

TEST_F(ThroughProxy, TheEnvironmentRuleChoosesTheProxy) {
  const std::string connect = "CONNECT localhost:" + port("NEROVA_HTTP_GOOD");
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    std::string url;
    std::string logged;  // in the proxy's log, or empty: went direct
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", proxy_url()}}, good("/ok"), connect},
      {{{"ALL_PROXY", proxy_url()}}, good("/ok"), connect},
      {{{"http_proxy", proxy_url()}}, plain("/ok"), "GET " + plain("/ok")},
      {{{"http_proxy", proxy_url()}}, good("/ok"), ""},  // not for https targets
      {{{"HTTPS_PROXY", proxy_url()}, {"NO_PROXY", "localhost"}}, good("/ok"), ""},
      {{{"HTTPS_PROXY", proxy_url()}, {"NO_PROXY", "example.org,127.0.0.1"}}, good("/ok"), connect},
      // Redirects keep to the rule chosen for the first address.
      {{{"HTTPS_PROXY", proxy_url()}}, good("/chain"), "GET " + plain("/r3")},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(c.url + " " + c.variables.front().first);
    for (const auto& [name, value] : c.variables) testing::set_environment(name, value);
    const auto result = get_by_environment(c.url);
    EXPECT_EQ(outcome(result), "200 hello") << (result ? "" : result.error().message);
    const std::string log = proxy_log();
    if (c.logged.empty()) {
      EXPECT_EQ(log.find("Connect (file descriptor"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

TEST_F(ThroughProxy, ProxyFailuresAreErrorsAndNeverADirectConnection) {
  struct Case {
    std::string proxy;
    HttpError kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port("NEROVA_HTTP_CLOSED_PORT"), HttpError::Send},
      // WinHTTP speaks plain HTTP to proxies only.
      {"socks5://127.0.0.1:" + port("NEROVA_HTTP_PROXY"), HttpError::ClientBuild},
      {"https://127.0.0.1:" + port("NEROVA_HTTP_PROXY"), HttpError::ClientBuild},
  };
  ServerLog log;
  log.take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    HttpRequest request = get(good("/ok"));
    request.proxy = parse_proxy(c.proxy);
    ASSERT_TRUE(request.proxy);
    const auto result = http_get(request);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(c.kind)) << result.error().message;
  }
  EXPECT_EQ(log.take(), "");
}

TEST_F(ThroughProxy, ProxyCredentialsGoToTheProxyAndNoFurther) {
  const std::string auth_proxy = "127.0.0.1:" + port("NEROVA_HTTP_AUTH_PROXY");
  const std::string right = "http://nerova:s%33cret@" + auth_proxy;  // percent-decoded
  struct Case {
    std::string proxy;
    std::string target;
    std::string outcome;  // "refused": the request fails and nothing arrives
  };
  const Case cases[] = {
      {right, plain("/ok"), "200 hello"},
      {"http://nerova:wrong@" + auth_proxy, plain("/ok"), "401 "},  // tinyproxy's answer
      {"http://" + auth_proxy, plain("/ok"), "407 "},
      {"http://nerova:wrong@" + auth_proxy, good("/ok"), "refused"},
      {"http://" + auth_proxy, good("/ok"), "refused"},
      // Windows answers the tunnel's challenge with the request's credentials;
      // Wine 8 answers none, so only what must never happen is checked here.
      {right, good("/ok"), ""},
  };
  ServerLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + " " + c.target);
    log.take();
    HttpRequest request = get(c.target);
    request.proxy = parse_proxy(c.proxy);
    request.error_body = ErrorBody::Skip;
    const auto result = http_get(request);
    const std::string seen = log.take();
    if (c.outcome == "refused") {
      EXPECT_FALSE(result) << outcome(result);
      EXPECT_EQ(seen, "");
    } else if (!c.outcome.empty()) {
      EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
    }
    // The proxy's password is the proxy's: the server never sees it.
    EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace nerova::net
