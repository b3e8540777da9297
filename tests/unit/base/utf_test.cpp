#include "base/utf.hpp"

#include <gtest/gtest.h>

namespace nerova::utf {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string input;
  std::string expected;
};

TEST(SanitizeUtf8, ReplacesEachMaximalInvalidSubpart) {
  const Utf8Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE9\x94\x81", "\xE9\x94\x81"},                  // valid 3-byte
      {"\xF0\x9F\x94\x92", "\xF0\x9F\x94\x92"},          // valid 4-byte
      {"a\xFFz", "a" + FFFD + "z"},                      // never valid byte
      {"\xC0\xAF", FFFD + FFFD},                         // overlong lead
      {"\xE0\x80\x80", FFFD + FFFD + FFFD},              // overlong 3-byte
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},              // encoded surrogate
      {"\xE9\x94", FFFD},                                // truncated at end
      {"\xE9\x94z", FFFD + "z"},                         // truncated before ascii
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},   // above U+10FFFF
      {"\x80\x80", FFFD + FFFD},                         // lone continuations
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(c.input), c.expected) << "input bytes: " << c.input.size();
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf16, RoundTripsAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"Nerova \u9501"), "Nerova \xE9\x94\x81");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F512"), "\xF0\x9F\x94\x92");
  const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf16_to_utf8(lone_high), "a" + FFFD + "b");
  const char16_t lone_low_at_end[] = {u'a', 0xDC00, 0};
  EXPECT_EQ(utf16_to_utf8(lone_low_at_end), "a" + FFFD);
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x94\x92"), u"\U0001F512");
  EXPECT_EQ(utf8_to_utf16("a\xFF"), u"a\uFFFD");
}

}  // namespace
}  // namespace nerova::utf
