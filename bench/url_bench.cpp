// Parsing speed of the URL parser: the whole web-platform-tests input set
// (odd inputs, IDNA, IPv6, failures) and the handful of URLs the program
// handles all day.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/url.hpp"

namespace {

using nerova::net::Url;

struct Input {
  std::string text;
  std::optional<Url> base;
};

const std::vector<Input>& wpt_inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    std::ifstream in(NEROVA_SHARED_DIR "/conformance/url/urltestdata.json");
    const auto cases = nlohmann::json::parse(in, nullptr, false);
    if (!cases.is_array()) return out;
    for (const auto& test : cases) {
      if (!test.is_object()) continue;
      Input input{test.at("input").get<std::string>(), std::nullopt};
      if (test.at("base").is_string()) {
        auto base = Url::parse(test.at("base").get<std::string>());
        if (base) input.base = std::move(*base);
      }
      out.push_back(std::move(input));
    }
    return out;
  }();
  return inputs;
}

void BM_ParseWptInputs(benchmark::State& state) {
  const auto& inputs = wpt_inputs();
  if (inputs.empty()) {
    state.SkipWithError("conformance data not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto url = Url::parse(input.text, input.base ? &*input.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}
BENCHMARK(BM_ParseWptInputs);

void BM_ParseTypical(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    auto url = Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ParseTypical, vault, "https://vault.nerova.group/passwords");
BENCHMARK_CAPTURE(BM_ParseTypical, sign_in,
                  "https://login.microsoftonline.com/common/oauth2/v2.0/"
                  "authorize?client_id=00000000-0000-0000-0000-000000000000&response_type=code"
                  "&redirect_uri=https%3A%2F%2Fvault.nerova.group%2Fauth&scope=openid%20profile");
BENCHMARK_CAPTURE(BM_ParseTypical, update_manifest,
                  "https://vault.nerova.group/nerova-vault-linux.json");
BENCHMARK_CAPTURE(BM_ParseTypical, idna,
                  "https://b\xC3\xBC"
                  "cher.example/k\xC3\xA4se?q=1#x");
BENCHMARK_CAPTURE(BM_ParseTypical, ipv6, "http://[2001:db8::1]:8080/path");

void BM_Href(benchmark::State& state) {
  const auto url = Url::parse("https://user:pw@vault.nerova.group:8443/a/b/c?x=1#frag");
  for (auto _ : state) {
    auto href = url->href();
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(BM_Href);

}  // namespace
