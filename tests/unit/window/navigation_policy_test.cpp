#include "window/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace nerova {
namespace {

// The page writes `input`; the web view parses it; the policy sees the result.
// Input that does not parse never reaches the policy: the shell refuses it.
bool allowed(std::string_view input) {
  auto url = net::Url::parse(input);
  return url && is_allowed_navigation(*url);
}

struct Case {
  std::string_view input;
  bool expected;
};

TEST(NavigationPolicy, TrustedHostsOnPlainHttps) {
  const Case cases[] = {
      {"https://vault.nerova.group/passwords", true},
      {"https://vault.nerova.group/", true},
      {"https://vault.nerova.group", true},
      {"https://vault.nerova.group/settings/export?format=csv#top", true},
      {"https://vault.nerova.group:443/passwords", true},  // the default port is dropped
      {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=x", true},
      {"https://login.microsoftonline.com/", true},
      {"http://vault.nerova.group/passwords", false},
      {"https://vault.nerova.group:8443/passwords", false},
      {"https://vault.nerova.group:80/", false},
      {"wss://vault.nerova.group/", false},
      {"ftp://vault.nerova.group/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.input), c.expected) << c.input;
}

TEST(NavigationPolicy, SupabaseOnlyUnderTheSignInPath) {
  const Case cases[] = {
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/authorize?provider=azure", true},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/callback", true},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/", true},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1?next=/auth/v1/", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1#/auth/v1/", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/AUTH/v1/authorize", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v2/authorize", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/rest/v1/passwords", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/", false},
      // Dot segments are resolved before the policy looks.
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/../../rest/v1/", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/%2e%2e/%2E%2E/rest/v1/", false},
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/..%2f..%2frest", true},  // stays under it
      {"https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth%2fv1/x", false},
      {"http://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/authorize", false},
      {"https://othr0projectrefxxxxx.supabase.co/auth/v1/authorize", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.input), c.expected) << c.input;
}

TEST(NavigationPolicy, ClassicBypassShapes) {
  const Case cases[] = {
      // User information in front of the host.
      {"https://user@vault.nerova.group/passwords", false},
      {"https://user:secret@vault.nerova.group/passwords", false},
      {"https://:secret@vault.nerova.group/passwords", false},
      {"https://vault.nerova.group@untrusted.example/", false},
      {"https://vault.nerova.group:443@untrusted.example/", false},
      {"https://untrusted.example/@vault.nerova.group", false},
      {"https://untrusted.example#@vault.nerova.group/", false},
      // Encoded separators do not make a host (they fail to parse).
      {"https://vault.nerova.group%40untrusted.example/", false},
      {"https://vault.nerova.group%3A443/", false},
      {"https://untrusted.example%2F@vault.nerova.group/", false},
      // Backslashes are slashes in special URLs: this is the vault itself.
      {"https:\\\\vault.nerova.group\\passwords", true},
      {"https:/\\untrusted.example\\@vault.nerova.group", false},
      // Near misses of the host.
      {"https://vault.nerova.group./passwords", false},
      {"https://evil.vault.nerova.group/", false},
      {"https://vault.nerova.group.untrusted.example/", false},
      {"https://xvault.nerova.group/", false},
      {"https://vault.nerova.grou/", false},
      {"https://vault-nerova.group/", false},
      {"https://evil.login.microsoftonline.com/", false},
      {"https://login.microsoft.com/", false},
      {"https://supabase.co/auth/v1/", false},
      {"https://evil.vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/", false},
      // Case and IDN forms that parse to a trusted host are that host.
      {"https://VAULT.Nerova.GROUP/passwords", true},
      {"https://\xEF\xBD\x96\xEF\xBD\x81\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x94.nerova.group/",
       true},                                            // fullwidth
      {"https://vault.nerova.gro\xD1\x83p/", false},     // Cyrillic look-alike
      {"https://vault\xE3\x80\x82nerova.group/", true},  // ideographic full stop
      {"https://xn--vault-abc.nerova.group/", false},
      // IP literals never match.
      {"https://127.0.0.1/passwords", false},
      {"https://0x7f.1/", false},
      {"https://2130706433/", false},
      {"https://[::1]/", false},
      {"https://[::ffff:127.0.0.1]/", false},
      // Other schemes, the shell's own among them.
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<h1>hi</h1>", false},
      {"blob:https://vault.nerova.group/0b1c2d3e-0000-4000-8000-000000000000", false},
      {"javascript:alert(document.cookie)", false},
      {"file:///etc/passwd", false},
      {"nerova://localhost/index.html", false},
      {"view-source:https://vault.nerova.group/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.input), c.expected) << c.input;
}

TEST(NewWindowRule, AnyPlainHttpsAddressGoesToTheBrowser) {
  const Case cases[] = {
      {"https://vault.nerova.group/help", true},  // trusted hosts too: never in the program
      {"https://untrusted.example/", true},
      {"https://203.0.113.7/report", true},
      {"https://vault.nerova.group:443/", true},
      {"http://untrusted.example/", false},
      {"https://untrusted.example:8443/", false},
      {"https://user@untrusted.example/", false},
      {"https://user:pw@vault.nerova.group/", false},
      {"mailto:support@nerova.group", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"javascript:void(0)", false},
      {"file:///tmp/x", false},
  };
  for (const auto& c : cases) {
    auto url = net::Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(opens_in_system_browser(*url), c.expected) << c.input;
  }
}

TEST(NewWindowRule, TheAnswerIsAlwaysARefusal) {
  // http and mailto never reach the browser hand-off; the answer is the same.
  for (const auto* input : {"http://untrusted.example/", "mailto:x@y.z"}) {
    auto url = net::Url::parse(input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(handle_new_window(*url, {}), desktop::NewWindowResponse::Deny);
  }
}

TEST(NewWindowRule, PlainHttpsGoesToTheDefaultBrowserAndNeverToAWindow) {
  // The backend opens the browser on this answer; no window is made either way.
  for (const auto* input : {"https://untrusted.example/", "https://vault.nerova.group/x"}) {
    auto url = net::Url::parse(input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(handle_new_window(*url, {}), desktop::NewWindowResponse::OpenInDefaultBrowser);
  }
}

}  // namespace
}  // namespace nerova
