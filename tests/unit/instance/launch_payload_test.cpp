// The launch payload between two builds of the program: both layouts the
// running instance accepts, and the one every launch sends.
#include "instance/launch_payload.hpp"

#include <gtest/gtest.h>

namespace nerova::instance {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

struct DecodeCase {
  std::string name;
  std::uint32_t tag;
  std::string payload;
  std::optional<LaunchRecord> expected;
};

TEST(LaunchPayload, DecodesEachLayoutAndIgnoresOtherTags) {
  using std::string_literals::operator""s;
  const DecodeCase cases[] = {
      {"no arguments", LAUNCH_TAG, "/home/u\0/usr/bin/nerova-vault"s,
       LaunchRecord{{"/usr/bin/nerova-vault"}, "/home/u"}},
      {"empty argument after the path", LAUNCH_TAG, "/home/u\0/usr/bin/nerova-vault\0"s,
       LaunchRecord{{"/usr/bin/nerova-vault", ""}, "/home/u"}},
      {"empty fields kept in place", LAUNCH_TAG, "\0p\0\0x\0"s,
       LaunchRecord{{"p", "", "x", ""}, ""}},
      {"'|' stays inside an argument", LAUNCH_TAG, "/d\0p\0a|b"s, LaunchRecord{{"p", "a|b"}, "/d"}},
      {"'|' splits the earlier layout", LEGACY_LAUNCH_TAG, "/d|p|a|b",
       LaunchRecord{{"p", "a", "b"}, "/d"}},
      {"earlier layout cut at 0x00", LEGACY_LAUNCH_TAG, "/d|p\0|ignored"s,
       LaunchRecord{{"p"}, "/d"}},
      {"earlier layout, trailing separator", LEGACY_LAUNCH_TAG, "/d|p|",
       LaunchRecord{{"p", ""}, "/d"}},
      {"no separator: all directory", LAUNCH_TAG, "/d", LaunchRecord{{}, "/d"}},
      {"empty payload", LAUNCH_TAG, "", LaunchRecord{{}, ""}},
      {"empty payload, earlier layout", LEGACY_LAUNCH_TAG, "", LaunchRecord{{}, ""}},
      {"earlier layout starting with 0x00", LEGACY_LAUNCH_TAG, "\0/d|p"s, LaunchRecord{{}, ""}},
      {"invalid UTF-8, one U+FFFD per sequence", LAUNCH_TAG, "/d\xFF\0\xE9\x94\0\xC0\xAFz"s,
       LaunchRecord{{FFFD, FFFD + FFFD + "z"}, "/d" + FFFD}},
      {"truncated sequence before a separator", LEGACY_LAUNCH_TAG, "\xE9|p",
       LaunchRecord{{"p"}, FFFD}},
      {"tag 1544", 1544, "/d\0p"s, std::nullopt},
      {"tag 0", 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_launch_payload(c.tag, bytes(c.payload)), c.expected) << c.name;
  }
}

TEST(LaunchPayload, NullPayloadIsEmpty) {
  EXPECT_EQ(decode_launch_payload(LAUNCH_TAG, std::span<const std::uint8_t>()),
            (LaunchRecord{{}, ""}));
}

TEST(LaunchPayload, EncodesDirectoryThenEachArgumentAfterOneZeroByte) {
  using std::string_literals::operator""s;
  struct Case {
    std::string name;
    std::string directory;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"path only", "/home/u", {"/usr/bin/nerova-vault"}, "/home/u\0/usr/bin/nerova-vault"s},
      {"empty argument adds nothing after its 0x00", "/home/u", {"/p", ""}, "/home/u\0/p\0"s},
      {"unreadable directory", "", {"/p", "a|b"}, "\0/p\0a|b"s},
      {"no arguments at all", "/d", {}, "/d"},
      {"bytes that are not UTF-8", "/d\xFF", {"\xE9\x94"}, "/d" + FFFD + "\0"s + FFFD},
  };
  for (const auto& c : cases) {
    const auto encoded = encode_launch_payload(c.directory, c.arguments);
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), c.expected) << c.name;
  }
}

TEST(LaunchPayload, WhatIsSentDecodesToTheSameLaunch) {
  const std::vector<std::string> arguments{"/usr/bin/nerova-vault", "", "--x=1|2", "\xE9\x94\x81"};
  const auto encoded = encode_launch_payload("/tmp/\xF0\x9F\x94\x92", arguments);
  EXPECT_EQ(decode_launch_payload(LAUNCH_TAG, encoded),
            (LaunchRecord{arguments, "/tmp/\xF0\x9F\x94\x92"}));
}

}  // namespace
}  // namespace nerova::instance
