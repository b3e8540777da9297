// Version::parse and Version::parse_lenient on any text. Input: the text.
//
// A strictly parsed version's text is the input itself; any parsed version's
// text reparses equal; the lenient reader agrees with the strict one on
// strict text and with itself after leading "v"s.
#include <compare>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "update/version.hpp"

namespace {

using nerova::fuzz::check;
using nerova::update::Version;

void check_text_form(const Version& version) {
  const std::string text = version.to_string();
  const auto again = Version::parse(text);
  check(again.has_value(), "a version's text parses", text);
  check(*again == version, "a version's text parses equal", text);
  check(again->to_string() == text, "a version's text is stable", text);
  check((*again <=> version) == std::strong_ordering::equal, "equal versions order equal", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = nerova::fuzz::as_text(data, size);
  nerova::fuzz::without_exceptions("Version::parse", [&] {
    const auto strict = Version::parse(text);
    const auto lenient = Version::parse_lenient(text);
    if (strict) {
      check(strict->to_string() == text, "strict text is canonical", text);
      check(lenient && *lenient == *strict, "the lenient reader agrees on strict text");
      const auto prefixed = Version::parse_lenient("vv" + std::string(text));
      check(prefixed && *prefixed == *strict, "leading v's are skipped");
      check(!Version::parse("v" + std::string(text)), "the strict reader refuses a leading v");
      check_text_form(*strict);
      check(!nerova::update::is_update(*strict, *strict, nerova::update::Downgrades::Allow),
            "a version is no update of itself");
    } else {
      static_cast<void>(to_string(strict.error()));
    }
    if (lenient) {
      check_text_form(*lenient);
      if (strict) return;
      // The text for what the lenient reader took: the input without its v's.
      std::string_view rest = text;
      while (rest.starts_with('v')) rest.remove_prefix(1);
      check(lenient->to_string() == rest, "lenient text is canonical after its v's", text);
    }
  });
  return 0;
}
