// net::http_get of this build (libcurl) against the real update server: the
// limits a request sets on what it accepts, and its cancellation. The WinHTTP
// backend is held to the same cases under Wine (tests/windows/http/).
#include "net/http.hpp"

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "update_fixture.hpp"

namespace nerova::update {
namespace {

using namespace std::chrono_literals;
using net::HttpError;

class Http : public UpdateIntegration {
 protected:
  static net::HttpRequest get(const std::string& address) {
    net::HttpRequest request;
    request.url = net::Url::parse(address).value();
    request.user_agent = "nerova-http-test/1.0";
    request.timeout = 10s;
    request.tls.test_trusted_ca_file = pki().ca_cert;
    return request;
  }

  // "<status> <body size>" for a response, the error kind's text for a failure.
  static std::string outcome(const Result<net::HttpResponse>& result) {
    if (result) return std::to_string(result->status) + " " + std::to_string(result->body.size());
    for (const HttpError kind :
         {HttpError::ClientBuild, HttpError::Send, HttpError::Tls, HttpError::Timeout,
          HttpError::Read, HttpError::TooLarge, HttpError::Cancelled}) {
      if (result.error().is(kind)) return std::string(net::to_string(kind));
    }
    return "?";
  }

  // Asks for `path` until the server has seen it, then requests stop.
  static void stop_once_requested(std::stop_source& stop, std::string_view path) {
    for (int i = 0; i < 400; ++i) {
      const auto paths = server().requested_paths();
      if (std::find(paths.begin(), paths.end(), path) != paths.end()) break;
      std::this_thread::sleep_for(25ms);
    }
    stop.request_stop();
  }

  testing::NoProxyEnvironment m_direct;
};

const std::string TOO_LARGE(net::to_string(HttpError::TooLarge));
const std::string CANCELLED(net::to_string(HttpError::Cancelled));

TEST_F(Http, ABodyOverTheRequestsLimitFailsAsSoonAsItIsKnown) {
  constexpr std::size_t LIMIT = 1000;
  const std::string at_limit(LIMIT, 'a');
  const std::string just_over(LIMIT + 1, 'b');  // half of it is under the limit
  const std::string over(3 * LIMIT, 'c');
  const std::pair<std::string, std::string> chunked{"Transfer-Encoding", "chunked"};
  // The stalls outlast the request's time-out: only the limit can end those
  // cases with TooLarge.
  server().set_routes({
      {"/at-limit", Route{200, at_limit, std::nullopt, {}, 0, 0}},
      {"/at-limit-chunked", Route{200, at_limit, std::nullopt, {chunked}, 0, 0}},
      {"/announced-over", Route{200, just_over, std::nullopt, {}, 0, 30}},
      {"/grows-over", Route{200, over, std::nullopt, {chunked}, 0, 30}},
      {"/missing-over", Route{404, over, std::nullopt, {}, 0, 0}},
  });
  struct Case {
    std::string path;
    net::ErrorBody error_body;
    std::string outcome;
  };
  const Case cases[] = {
      {"/at-limit", net::ErrorBody::Keep, "200 1000"},
      {"/at-limit-chunked", net::ErrorBody::Keep, "200 1000"},
      {"/announced-over", net::ErrorBody::Keep, TOO_LARGE},  // by its Content-Length alone
      {"/grows-over", net::ErrorBody::Keep, TOO_LARGE},      // by its first 1500 bytes
      {"/missing-over", net::ErrorBody::Keep, TOO_LARGE},
      {"/missing-over", net::ErrorBody::Skip, "404 0"},  // a body not read is no body
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.error_body == net::ErrorBody::Skip ? " skip" : ""));
    net::HttpRequest request = get(server().https_url(c.path));
    request.max_body_bytes = LIMIT;
    request.error_body = c.error_body;
    const auto result = net::http_get(request);
    EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
  }
}

TEST_F(Http, ARedirectToPlainHttpIsFollowedOnlyWhenAllowed) {
  server().set_routes({
      {"/ok", Route{200, "hello", std::nullopt, {}, 0, 0}},
      {"/to-plain", Route{302, "", std::nullopt, {{"Location", server().http_url("/ok")}}, 0, 0}},
      {"/to-secure", Route{302, "", std::nullopt, {{"Location", server().https_url("/ok")}}, 0, 0}},
  });
  using net::PlainHttpRedirects;
  struct Case {
    std::string path;
    PlainHttpRedirects redirects;
    std::string outcome;
    std::vector<std::string> asked;
  };
  const std::string refused(net::to_string(HttpError::Send));
  const Case cases[] = {
      {"/to-plain", PlainHttpRedirects::Follow, "200 5", {"/to-plain", "/ok"}},
      {"/to-plain", PlainHttpRedirects::Refuse, refused, {"/to-plain"}},
      {"/to-secure", PlainHttpRedirects::Refuse, "200 5", {"/to-secure", "/ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.redirects == PlainHttpRedirects::Refuse ? " refuse" : " follow"));
    server().clear_log();
    net::HttpRequest request = get(server().https_url(c.path));
    request.plain_http_redirects = c.redirects;
    const auto result = net::http_get(request);
    EXPECT_EQ(outcome(result), c.outcome) << (result ? "" : result.error().message);
    if (!result) {
      EXPECT_NE(result.error().message.find("only https"), std::string::npos)
          << result.error().message;
    }
    EXPECT_EQ(server().requested_paths(), c.asked);
  }
}

TEST_F(Http, AStopRequestCancelsTheRequestWhereverItWaits) {
  server().set_routes({
      {"/ok", Route{200, "hello", std::nullopt, {}, 0, 0}},
      {"/stall", Route{200, "late", std::nullopt, {}, 60, 0}},
      {"/stall-body", Route{200, std::string(65536, 'x'), std::nullopt, {}, 0, 60}},
  });
  {
    SCOPED_TRACE("stopped before it starts");
    std::stop_source stop;
    stop.request_stop();
    net::HttpRequest request = get(server().https_url("/ok"));
    request.cancel = stop.get_token();
    EXPECT_EQ(outcome(net::http_get(request)), CANCELLED);
    EXPECT_TRUE(server().requested_paths().empty());
  }
  for (const std::string path : {"/stall", "/stall-body"}) {
    SCOPED_TRACE(path);
    server().clear_log();
    std::stop_source stop;
    net::HttpRequest request = get(server().https_url(path));
    request.timeout = 0ms;  // none: only the stop request can end it before the server
    request.cancel = stop.get_token();
    auto result = std::async(std::launch::async, [&] { return net::http_get(request); });
    stop_once_requested(stop, path);
    // A bound that only catches a request left waiting for the server.
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(outcome(result.get()), CANCELLED);
  }
}

}  // namespace
}  // namespace nerova::update
