// The navigation check runs on the main thread for every navigation the page
// starts; parsing is part of what the shell pays for each one.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "net/url.hpp"
#include "window/navigation_policy.hpp"

namespace {

const std::vector<std::string_view> INPUTS = {
    "https://vault.nerova.group/passwords",
    "https://login.microsoftonline.com/common/oauth2/v2.0/"
    "authorize?client_id=00000000-0000-0000-0000-000000000000&response_type=code&redirect_uri="
    "https%3A%2F%2Fvqhzkcmrtnwbalpdfeyx.supabase.co%2Fauth%2Fv1%2Fcallback&scope=openid",
    "https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/callback?code=abc",
    "https://vqhzkcmrtnwbalpdfeyx.supabase.co/rest/v1/passwords",
    "https://vault.nerova.group.untrusted.example/",
    "https://user@vault.nerova.group/",
    "about:blank",
};

void BM_IsAllowedNavigation(benchmark::State& state) {
  std::vector<nerova::net::Url> urls;
  for (auto input : INPUTS) urls.push_back(*nerova::net::Url::parse(input));
  for (auto _ : state) {
    for (const auto& url : urls) benchmark::DoNotOptimize(nerova::is_allowed_navigation(url));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
}
BENCHMARK(BM_IsAllowedNavigation);

void BM_ParseAndCheck(benchmark::State& state) {
  for (auto _ : state) {
    for (auto input : INPUTS) {
      auto url = nerova::net::Url::parse(input);
      benchmark::DoNotOptimize(url && nerova::is_allowed_navigation(*url));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(INPUTS.size()));
}
BENCHMARK(BM_ParseAndCheck);

}  // namespace
