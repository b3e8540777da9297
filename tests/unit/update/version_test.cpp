#include "update/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nerova::update {
namespace {

Version must_parse(std::string_view text) {
  auto version = Version::parse_lenient(text);
  EXPECT_TRUE(version.has_value()) << text;
  return version.value_or(Version{});
}

TEST(VersionParse, AcceptsValidTextAndWritesItBackCanonically) {
  struct Case {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::size_t pre_count, build_count;
  };
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, 0, 0},
      {"0.1.0", 0, 1, 0, 0, 0},
      {"1.2.3", 1, 2, 3, 0, 0},
      {"10.20.30", 10, 20, 30, 0, 0},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, 0, 0},
      {"1.0.0-alpha", 1, 0, 0, 1, 0},
      {"1.0.0-alpha.1", 1, 0, 0, 2, 0},
      {"1.0.0-0.3.7", 1, 0, 0, 3, 0},
      {"1.0.0-x.7.z.92", 1, 0, 0, 4, 0},
      {"1.0.0-x-y-z.--", 1, 0, 0, 2, 0},
      {"1.0.0-0A.is.legal", 1, 0, 0, 3, 0},
      {"1.0.0-alpha+001", 1, 0, 0, 1, 1},
      {"1.0.0+20130313144700", 1, 0, 0, 0, 1},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, 1, 3},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, 0, 1},
      {"1.0.0+0000000000000000000000000000001", 1, 0, 0, 0,
       1},  // long digit runs are text in build metadata
      {"1.0.0-rc.1+build.1-b", 1, 0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = Version::parse(c.text);
    ASSERT_TRUE(version.has_value()) << to_string(version.error());
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
    EXPECT_EQ(version->pre_release.size(), c.pre_count);
    EXPECT_EQ(version->build.size(), c.build_count);
    EXPECT_EQ(version->to_string(), c.text);
  }
}

TEST(VersionParse, KeepsIdentifierKinds) {
  const auto version = Version::parse("1.0.0-alpha.11.0a+build.11.007");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->pre_release, (std::vector<Identifier>{"alpha", 11ULL, "0a"}));
  EXPECT_EQ(version->build, (std::vector<Identifier>{"build", 11ULL, "007"}));
}

TEST(VersionParse, RefusesInvalidText) {
  struct Case {
    std::string_view text;
    VersionError error;
  };
  const Case cases[] = {
      {"", VersionError::Empty},
      {"1", VersionError::InvalidCore},
      {"1.2", VersionError::InvalidCore},
      {"1.2.3.4", VersionError::InvalidCore},
      {"1..3", VersionError::InvalidCore},
      {"1.2.", VersionError::InvalidCore},
      {".1.2", VersionError::InvalidCore},
      {"a.b.c", VersionError::InvalidCore},
      {"1.2.x", VersionError::InvalidCore},
      {"v1.2.3", VersionError::InvalidCore},  // the strict form takes no prefix
      {" 1.2.3", VersionError::InvalidCore},
      {"1.2.3 ", VersionError::InvalidCore},
      {"+1.2.3", VersionError::InvalidCore},
      {"1.-2.3", VersionError::InvalidCore},
      {"1.2.3.DEV", VersionError::InvalidCore},
      {"01.1.1", VersionError::LeadingZero},
      {"1.01.1", VersionError::LeadingZero},
      {"1.1.01", VersionError::LeadingZero},
      {"18446744073709551616.0.0", VersionError::Overflow},
      {"0.0.99999999999999999999", VersionError::Overflow},
      {"1.2.3-", VersionError::InvalidPreRelease},
      {"1.2.3-.", VersionError::InvalidPreRelease},
      {"1.2.3-alpha..1", VersionError::InvalidPreRelease},
      {"1.2.3-alpha.", VersionError::InvalidPreRelease},
      {"1.2.3-alpha_beta", VersionError::InvalidPreRelease},
      {"1.2.3-\xc3\xa9", VersionError::InvalidPreRelease},
      {"1.2.3-0123", VersionError::LeadingZero},
      {"1.2.3-0.01", VersionError::LeadingZero},
      {"1.2.3-18446744073709551616", VersionError::Overflow},
      {"1.2.3+", VersionError::InvalidBuild},
      {"1.2.3+a..b", VersionError::InvalidBuild},
      {"1.2.3+a.", VersionError::InvalidBuild},
      {"1.2.3+a+b", VersionError::InvalidBuild},
      {"1.2.3+a b", VersionError::InvalidBuild},
      {"1.2.3-a+", VersionError::InvalidBuild},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = Version::parse(c.text);
    ASSERT_FALSE(version.has_value()) << version->to_string();
    EXPECT_EQ(version.error(), c.error);
    EXPECT_FALSE(to_string(version.error()).empty());
  }
}

TEST(VersionParse, LenientFormDropsOnlyLeadingLowerCaseV) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> canonical;
  };
  const Case cases[] = {
      {"v0.2.0", "0.2.0"},      {"vvv1.2.3-rc.1+b", "1.2.3-rc.1+b"}, {"1.2.3", "1.2.3"},
      {"V1.2.3", std::nullopt}, {"vV1.2.3", std::nullopt},           {"v", std::nullopt},
      {"", std::nullopt},       {" v1.2.3", std::nullopt},           {"v 1.2.3", std::nullopt},
      {"v1.2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = Version::parse_lenient(c.text);
    ASSERT_EQ(version.has_value(), c.canonical.has_value());
    if (version) {
      EXPECT_EQ(version->to_string(), *c.canonical);
    }
  }
}

// Each entry is strictly below the next one.
TEST(VersionOrder, FollowsPrecedenceThenBuildMetadata) {
  const std::vector<std::string_view> ascending = {
      "0.0.0",
      "0.0.1",
      "0.1.0-beta",
      "0.1.0",
      "0.1.0+build.2",
      "0.1.0+build.11",
      "0.1.0+build.alpha",
      "0.2.0",
      "0.10.0",
      "1.0.0-alpha",
      "1.0.0-alpha+z",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+0",
      "1.0.0+0.0",
      "1.0.0+1",
      "1.0.0+007",
      "1.0.0+A",
      "1.0.0+a",
      "1.0.1-0",
      "1.0.1-99999",
      "1.0.1--",
      "1.0.1-A",
      "1.0.1-a",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  std::vector<Version> versions;
  for (std::string_view text : ascending) {
    versions.push_back(must_parse(text));
  }
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + std::string(ascending[j]));
      EXPECT_EQ(versions[i] <=> versions[j], i <=> j);
      EXPECT_EQ(versions[i] == versions[j], i == j);
    }
  }
}

TEST(VersionOrder, EqualOnlyWhenEveryPartMatches) {
  EXPECT_EQ(must_parse("v1.2.3-rc.1+b.2"), must_parse("1.2.3-rc.1+b.2"));
  EXPECT_NE(must_parse("1.2.3+b.2"), must_parse("1.2.3"));
  EXPECT_NE(must_parse("1.2.3+7"), must_parse("1.2.3+007"));
}

TEST(VersionUpdate, RefusingDowngradesNeedsAStrictlyGreaterVersion) {
  struct Case {
    std::string_view running, offered;
    bool refuse, allow;
  };
  const Case cases[] = {
      {"0.1.0", "v0.2.0", true, true},
      {"0.1.0", "0.1.0", false, false},
      {"0.1.0", "0.1.0-beta", false, true},
      {"0.1.0", "0.1.0+build.2", true, true},
      {"0.1.0+build.2", "0.1.0", false, true},
      {"0.1.0+build.2", "0.1.0+build.11", true, true},
      {"0.1.0+build.11", "0.1.0+build.2", false, true},
      {"0.1.0+build.2", "0.1.0+build.2", false, false},
      {"0.2.0", "0.1.0", false, true},
      {"0.1.0-beta", "0.1.0", true, true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", false, true},
      {"1.0.0-beta.2", "1.0.0-beta.11", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " -> " + std::string(c.offered));
    const Version running = must_parse(c.running);
    const Version offered = must_parse(c.offered);
    EXPECT_EQ(is_update(running, offered, Downgrades::Refuse), c.refuse);
    EXPECT_EQ(is_update(running, offered, Downgrades::Allow), c.allow);
  }
}

}  // namespace
}  // namespace nerova::update
