// Holds the parser to the web-platform-tests URL data that browsers are tested
// against; the file is read at run time from the shared conformance folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/url.hpp"

namespace nerova::net {
namespace {

using nlohmann::json;

const char* const DATA_FILE = NEROVA_SHARED_DIR "/conformance/url/urltestdata.json";

json load_cases() {
  std::ifstream in(DATA_FILE);
  if (!in) return json();
  return json::parse(in, nullptr, false);
}

// Every mismatch of one case, as "field: got X, want Y"; empty when it passes.
std::vector<std::string> check_case(const json& test) {
  std::vector<std::string> problems;
  const std::string input = test.at("input").get<std::string>();
  const bool want_failure = test.value("failure", false);

  std::optional<Url> base;
  if (test.at("base").is_string()) {
    auto parsed_base = Url::parse(test.at("base").get<std::string>());
    if (!parsed_base) {
      if (!want_failure) problems.emplace_back("base failed to parse");
      return problems;
    }
    base = std::move(*parsed_base);
  }

  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (want_failure) {
    if (url) problems.push_back("parsed as \"" + url->href() + "\" but must fail");
    return problems;
  }
  if (!url) {
    problems.push_back("failed (" + std::string(to_string(url.error())) + ") but must parse");
    return problems;
  }

  const std::pair<const char*, std::string (Url::*)() const> getters[] = {
      {"href", &Url::href},         {"origin", &Url::origin},     {"protocol", &Url::protocol},
      {"username", &Url::username}, {"password", &Url::password}, {"host", &Url::host},
      {"hostname", &Url::hostname}, {"port", &Url::port},         {"pathname", &Url::pathname},
      {"search", &Url::search},     {"hash", &Url::hash},
  };
  for (const auto& [field, getter] : getters) {
    if (!test.contains(field)) continue;  // origin is absent for some cases
    const std::string want = test.at(field).get<std::string>();
    const std::string got = ((*url).*getter)();
    if (got != want)
      problems.push_back(std::string(field) + ": got \"" + got + "\", want \"" + want + "\"");
  }
  return problems;
}

std::string describe(const json& test) {
  std::string text = "input " + test.at("input").dump();
  if (test.at("base").is_string()) text += " base " + test.at("base").dump();
  return text;
}

TEST(UrlConformance, EveryWptUrlTestDataCase) {
  const json cases = load_cases();
  ASSERT_TRUE(cases.is_array()) << "cannot read " << DATA_FILE;

  std::size_t total = 0;
  std::size_t passed = 0;
  for (const json& test : cases) {
    if (!test.is_object()) continue;  // comment strings between the cases
    ++total;
    const std::vector<std::string> problems = check_case(test);
    if (problems.empty()) {
      ++passed;
      continue;
    }
    std::string message = describe(test);
    for (const auto& problem : problems) message += "\n    " + problem;
    ADD_FAILURE() << message;
  }
  std::cout << "[ WPT URL  ] " << passed << " of " << total << " cases pass\n";
  EXPECT_GT(total, 800u) << "the conformance file looks truncated";
  EXPECT_EQ(passed, total);
}

// What we serialise must read back as the same URL: navigation checks and
// stored addresses compare hrefs, so a drifting href would be a mismatch.
TEST(UrlConformance, EveryWptHrefReparsesToItself) {
  const json cases = load_cases();
  ASSERT_TRUE(cases.is_array()) << "cannot read " << DATA_FILE;
  for (const json& test : cases) {
    if (!test.is_object() || test.value("failure", false)) continue;
    std::optional<Url> base;
    if (test.at("base").is_string()) {
      auto parsed_base = Url::parse(test.at("base").get<std::string>());
      if (parsed_base) base = std::move(*parsed_base);
    }
    const auto url = Url::parse(test.at("input").get<std::string>(), base ? &*base : nullptr);
    if (!url) continue;  // reported by the test above
    const std::string href = url->href();
    const auto again = Url::parse(href);
    if (!again) {
      ADD_FAILURE() << describe(test) << "\n    href \"" << href << "\" does not parse";
    } else if (again->href() != href) {
      ADD_FAILURE() << describe(test) << "\n    href \"" << href << "\" reparses as \""
                    << again->href() << "\"";
    }
  }
}

}  // namespace
}  // namespace nerova::net
