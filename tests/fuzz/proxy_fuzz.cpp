// The proxy rule: parse_proxy on a variable's value, bypasses_proxy on a
// no_proxy list, and proxy_for on a whole environment. Input: lines,
//   target URL
//   no_proxy
//   NO_PROXY, https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY, all_proxy, ALL_PROXY
// a variable whose line is missing is unset; an empty line sets it empty.
//
// A chosen proxy writes out as a URL that reads back as the same choice; a
// list bypasses the proxy exactly when one of its entries does; "*" bypasses
// every host; what proxy_for picks is what the rule's first set variable says.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "net/proxy.hpp"

namespace {

using namespace nerova::net;
using nerova::fuzz::check;

constexpr std::array<std::string_view, 9> VARIABLES{"no_proxy",    "NO_PROXY",   "https_proxy",
                                                    "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                                    "all_proxy",   "ALL_PROXY",  ""};

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void check_choice(std::string_view value) {
  const auto choice = parse_proxy(value);
  if (!choice) return;
  check(!choice->host.empty(), "a proxy has a host");
  const std::string url = choice->to_url();
  const auto again = parse_proxy(url);
  check(again.has_value(), "a proxy's URL reads back", url);
  check(*again == *choice, "a proxy's URL reads back as the same proxy", url);
}

void check_bypass(const Url& target, std::string_view list) {
  const bool whole = bypasses_proxy(target, list);
  bool any = false;
  std::vector<std::string_view> entries;
  nerova::fuzz::split(list, ',', entries);
  for (std::string_view entry : entries) {
    const bool one = bypasses_proxy(target, entry);
    any = any || one;
    if (trim(entry) == "*") check(one || !target.host_record(), "\"*\" bypasses every host");
  }
  check(whole == any, "a list bypasses exactly when one of its entries does");
  check(bypasses_proxy(target, std::string(list) + ",") == whole, "an empty entry changes nothing");
}

// The first variable of the rule set to something other than blanks.
std::optional<std::string> first_set(const std::vector<std::optional<std::string>>& values,
                                     std::initializer_list<std::size_t> order) {
  for (std::size_t i : order) {
    if (values[i] && !trim(*values[i]).empty()) return values[i];
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> lines;
  nerova::fuzz::split(nerova::fuzz::as_text(data, size), '\n', lines);
  std::vector<std::optional<std::string>> values(VARIABLES.size() - 1);
  for (std::size_t i = 1; i < lines.size() && i <= values.size(); ++i) {
    values[i - 1] = std::string(lines[i]);
  }

  nerova::fuzz::without_exceptions("the proxy rule", [&] {
    for (const auto& value : values) {
      if (value) check_choice(*value);
    }
    check_choice(lines[0]);
    const auto target = Url::parse(lines[0]);
    if (!target) return;
    for (const auto& value : values) {
      if (value) check_bypass(*target, *value);
    }

    const Environment env = [&](std::string_view name) -> std::optional<std::string> {
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (VARIABLES[i] == name) return values[i];
      }
      return std::nullopt;
    };
    const auto chosen = proxy_for(*target, env);
    std::optional<std::string> value;
    if (target->scheme() == "https") value = first_set(values, {2, 3, 6, 7});
    if (target->scheme() == "http") value = first_set(values, {4, 5, 6, 7});
    if (!value) {
      check(!chosen, "no proxy without a variable for the scheme");
      return;
    }
    const auto no_proxy = first_set(values, {0, 1});
    if (no_proxy && bypasses_proxy(*target, *no_proxy)) {
      check(!chosen, "a listed host goes direct");
    } else {
      check(chosen == parse_proxy(*value), "the first set variable names the proxy");
    }
  });
  return 0;
}
