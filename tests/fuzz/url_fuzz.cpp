// Url::parse on any input, alone and against a base. Input: the URL text; a
// first line ending in "\n" is taken as a base URL for the rest.
//
// A parsed URL's href must parse again to the same href, with or without the
// base, and every getter must work on it.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "net/url.hpp"

namespace {

using nerova::fuzz::check;
using nerova::net::Url;

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  check(again.has_value(), "the href of a parsed URL parses", href);
  check(again->href() == href, "the href of a parsed URL reparses unchanged",
        href + " became " + again->href());
  // The getters, for the sanitizers; their pieces make up the href.
  const std::string pieces = url.protocol() + url.username() + url.password() + url.host() +
                             url.hostname() + url.port() + url.pathname() + url.search() +
                             url.hash() + url.origin();
  check(href.starts_with(url.protocol()), "the href starts with the protocol", href);
  check(href.ends_with(url.hash()), "the href ends with the hash", href);
  static_cast<void>(pieces);
  static_cast<void>(url.host_kind());
}

void parse_and_check(std::string_view input, const Url* base) {
  nerova::fuzz::without_exceptions("Url::parse", [&] {
    const auto url = Url::parse(input, base);
    if (url) check_round_trip(*url);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = nerova::fuzz::as_text(data, size);
  parse_and_check(text, nullptr);
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base = Url::parse(text.substr(0, newline));
  if (base) parse_and_check(text.substr(newline + 1), &*base);
  return 0;
}
