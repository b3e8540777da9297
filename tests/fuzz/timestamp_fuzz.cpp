// Timestamp::parse (RFC 3339 date-time) on any text. Input: the text.
//
// An accepted time's canonical text reads back equal and is itself
// canonical; it differs from the input only in the case of "T" and "Z".
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "update/timestamp.hpp"

namespace {
std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c == 't' || c == 'z' ? static_cast<char>(std::toupper(c)) : c;
  });
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nerova::fuzz::check;
  using nerova::update::Timestamp;
  const std::string_view text = nerova::fuzz::as_text(data, size);
  nerova::fuzz::without_exceptions("Timestamp::parse", [&] {
    const auto time = Timestamp::parse(text);
    if (!time) {
      static_cast<void>(to_string(time.error()));
      return;
    }
    const std::string canonical = time->to_string();
    check(canonical == upper(text), "the canonical text is the input with upper-case T and Z",
          std::string(text) + " gave " + canonical);
    const auto again = Timestamp::parse(canonical);
    check(again && *again == *time, "the canonical text reads back equal", canonical);
    check(time->nanoseconds() < 1'000'000'000U, "the fraction is under a second");
    const std::int64_t seconds = time->unix_seconds();
    check(seconds >= -62'168'000'000 && seconds <= 253'403'000'000,
          "years 0000-9999 stay in their range of seconds");
  });
  return 0;
}
