#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace nerova::net {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

Environment env_of(const Vars& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Url{});
}

std::string chosen(std::string_view target, const Vars& vars) {
  const auto proxy = proxy_for(url(target), env_of(vars));
  return proxy ? proxy->to_url() : "direct";
}

TEST(ProxyFor, PicksTheVariableForTheTargetsScheme) {
  struct Case {
    std::string_view name;
    std::string_view target;
    Vars vars;
    std::string_view expected;
  };
  const Case cases[] = {
      {"nothing set", "https://a.example/", {}, "direct"},
      {"https upper", "https://a.example/", {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
      {"https lower", "https://a.example/", {{"https_proxy", "http://p:3128"}}, "http://p:3128"},
      {"lower wins over upper",
       "https://a.example/",
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}},
       "http://lower:2"},
      {"http lower wins",
       "http://a.example/",
       {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
       "http://lower:2"},
      {"http upper alone",
       "http://a.example/",
       {{"HTTP_PROXY", "http://upper:1"}},
       "http://upper:1"},
      {"https ignores http_proxy", "https://a.example/", {{"http_proxy", "http://p:1"}}, "direct"},
      {"http ignores https_proxy", "http://a.example/", {{"https_proxy", "http://p:1"}}, "direct"},
      {"all_proxy as fallback",
       "https://a.example/",
       {{"ALL_PROXY", "http://all:9"}},
       "http://all:9"},
      {"all_proxy for http", "http://a.example/", {{"all_proxy", "http://all:9"}}, "http://all:9"},
      {"scheme variable before all_proxy",
       "https://a.example/",
       {{"all_proxy", "http://all:9"}, {"HTTPS_PROXY", "http://s:8"}},
       "http://s:8"},
      {"empty counts as unset",
       "https://a.example/",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:1"}},
       "http://upper:1"},
      {"blank counts as unset", "https://a.example/", {{"https_proxy", "  "}}, "direct"},
      {"no scheme means http",
       "https://a.example/",
       {{"https_proxy", "p.example:3128"}},
       "http://p.example:3128"},
      {"default http port written out",
       "https://a.example/",
       {{"https_proxy", "http://p"}},
       "http://p:80"},
      {"https proxy", "https://a.example/", {{"https_proxy", "https://p"}}, "https://p:443"},
      {"socks default port",
       "https://a.example/",
       {{"https_proxy", "socks5h://p"}},
       "socks5h://p:1080"},
      {"credentials kept",
       "https://a.example/",
       {{"https_proxy", "http://u:s%40@p:1"}},
       "http://u:s%40@p:1"},
      {"IPv6 proxy",
       "https://a.example/",
       {{"https_proxy", "http://[::1]:3128"}},
       "http://[::1]:3128"},
      {"trailing slash allowed",
       "https://a.example/",
       {{"https_proxy", "http://p:1/"}},
       "http://p:1"},
      {"other target schemes never", "ftp://a.example/", {{"all_proxy", "http://p:1"}}, "direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chosen(c.target, c.vars), c.expected);
  }
}

TEST(ProxyFor, UnusableValuesMeanNoProxy) {
  const std::string_view values[] = {
      "http://",       "http://p:99999",  "ftp://p:21",  "http://p:1/path",
      "http://p:1?q",  "http://[::1",     "://p",        "file:///tmp/x",
      "http://p:port", "http://p:1#frag", "http:// p:1",
  };
  for (std::string_view value : values) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(parse_proxy(value).has_value());
    EXPECT_EQ(chosen("https://a.example/", {{"https_proxy", std::string(value)}}), "direct");
  }
}

TEST(ProxyFor, NoProxyListsBypassTheProxy) {
  struct Case {
    std::string_view target;
    std::string_view no_proxy;
    bool bypass;
  };
  const Case cases[] = {
      {"https://a.example/", "*", true},
      {"https://a.example/", " * ", true},
      {"https://a.example/", "other.example, *", true},
      {"https://a.example/", "a.example", true},
      {"https://A.EXAMPLE/", "a.example", true},
      {"https://a.example/", "A.Example", true},
      {"https://sub.a.example/", "a.example", true},
      {"https://sub.a.example/", ".a.example", true},
      {"https://a.example/", ".a.example", true},
      {"https://sub.a.example/", "*.a.example", true},
      {"https://xa.example/", "a.example", false},
      {"https://a.example.org/", "a.example", false},
      {"https://a.example./", "a.example", true},
      {"https://a.example/", "other.example,,a.example", true},
      {"https://a.example/", " other.example , a.example ", true},
      {"https://a.example/", "", false},
      {"https://a.example/", ",,", false},
      {"https://a.example/", "a.example:443", true},
      {"https://a.example/", "a.example:8443", false},
      {"https://a.example:8443/", "a.example:8443", true},
      {"http://a.example/", "a.example:80", true},
      {"https://127.0.0.1/", "127.0.0.1", true},
      {"https://127.0.0.1/", "127.0.0.2", false},
      {"https://127.0.0.1/", "localhost", false},
      {"https://localhost/", "localhost", true},
      {"https://127.0.0.1:8443/", "127.0.0.1:8443", true},
      {"https://127.0.0.1:8443/", "127.0.0.1:9443", false},
      {"https://127.0.0.1/", "0x7f.0.0.1", true},  // the same address written otherwise
      {"https://127.0.0.1/", ".0.0.1", false},     // suffixes are for names only
      {"https://[::1]/", "::1", true},
      {"https://[::1]/", "[::1]", true},
      {"https://[::1]:8443/", "[::1]:8443", true},
      {"https://[::1]:8443/", "[::1]:443", false},
      {"https://[0:0::1]/", "::1", true},
      {"https://10.1.2.3/", "10.0.0.0/8", true},
      {"https://11.1.2.3/", "10.0.0.0/8", false},
      {"https://192.168.1.7/", "192.168.1.0/24", true},
      {"https://192.168.2.7/", "192.168.1.0/24", false},
      {"https://8.8.8.8/", "0.0.0.0/0", true},
      {"https://[fd00::5]/", "fd00::/8", true},
      {"https://[fe00::5]/", "fd00::/8", false},
      {"https://[fd00::5]/", "[fd00::]/8", true},
      {"https://a.example/", "10.0.0.0/8", false},
      {"https://10.1.2.3/", "10.0.0.0/33", false},
      {"https://a.example/", "a.example:notaport", false},
      {"https://a.example/", "[bad", false},
      {"https://a.example/", "a.example/8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " / " + std::string(c.no_proxy));
    EXPECT_EQ(bypasses_proxy(url(c.target), c.no_proxy), c.bypass);
  }
}

TEST(ProxyFor, NoProxyVariablesFollowTheSameSpellingRules) {
  const Vars base{{"https_proxy", "http://p:1"}};
  auto with = [&](Vars extra) {
    extra.insert(base.begin(), base.end());
    return chosen("https://a.example/", extra);
  };
  EXPECT_EQ(with({{"NO_PROXY", "a.example"}}), "direct");
  EXPECT_EQ(with({{"no_proxy", "a.example"}}), "direct");
  // Lower case wins; an empty one counts as unset.
  EXPECT_EQ(with({{"no_proxy", "other.example"}, {"NO_PROXY", "a.example"}}), "http://p:1");
  EXPECT_EQ(with({{"no_proxy", ""}, {"NO_PROXY", "a.example"}}), "direct");
  EXPECT_EQ(with({{"no_proxy", "other.example"}}), "http://p:1");
}

TEST(ProxyFor, ProcessEnvironmentReadsRealVariables) {
  testing::set_environment("NEROVA_PROXY_TEST_VAR", "value");
  EXPECT_EQ(process_environment()("NEROVA_PROXY_TEST_VAR"), "value");
  testing::set_environment("NEROVA_PROXY_TEST_VAR", std::nullopt);
  EXPECT_EQ(process_environment()("NEROVA_PROXY_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace nerova::net
