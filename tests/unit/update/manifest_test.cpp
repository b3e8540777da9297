/*
 * Tests how a JSON release description becomes a manifest through read_manifest: the version,
 * optional notes and pub_date, and either a per-platform "platforms" map or one top-level download
 * held as everywhere. A refused value carries a message, and the tests look for a fragment of it.
 * is_update then compares the manifest's version with the running one. candidate_keys lists the
 * keys a build asks for, most specific first, and select_entry takes the first of those keys the
 * manifest serves, so candidate_keys must run before select_entry.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nerova::update {
namespace {

using json = nlohmann::json;

// A valid download entry shared by the tables; the selection test checks that the chosen entry's
// href matches this url.
const json ENTRY = {{"url", "https://dl.example/pkg"}, {"signature", "c2ln"}};

// Turns a result into "usable" or its error message, so the refusal table can search the text with
// one expression.
std::string failure_of(const json& value) {
  const auto manifest = read_manifest(value);
  return manifest ? std::string("usable") : manifest.error().message;
}

TEST(ReadManifest, AcceptsTheShapesAReleaseMayTake) {
  // The leading "v" is dropped from the version, pub_date keeps its fraction and offset when
  // printed again, and the unknown "extra" member is ignored.
  const auto full = read_manifest({{"version", "v0.2.0"},
                                   {"notes", "Fixes"},
                                   {"pub_date", "2024-05-01T10:00:00.5+02:00"},
                                   {"platforms", {{"linux-x86_64", ENTRY}}},
                                   {"extra", {1, 2, 3}}});
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->version.to_string(), "0.2.0");
  EXPECT_EQ(full->notes, "Fixes");
  ASSERT_TRUE(full->pub_date.has_value());
  EXPECT_EQ(full->pub_date->to_string(), "2024-05-01T10:00:00.5+02:00");
  ASSERT_TRUE(full->platforms.has_value());
  EXPECT_EQ(full->platforms->at("linux-x86_64").url.href(), "https://dl.example/pkg");
  EXPECT_EQ(full->platforms->at("linux-x86_64").signature, "c2ln");
  // A manifest that has "platforms" leaves everywhere empty, and the reverse case is checked on
  // "named" below.
  EXPECT_FALSE(full->everywhere.has_value());

  // "name" stands for "version"; "version" wins when both are there.
  const auto named = read_manifest(
      {{"name", "vv1.0.0-rc.1+b.7"}, {"url", "http://dl.example/x"}, {"signature", "s"}});
  ASSERT_TRUE(named.has_value()) << named.error().message;
  // Both leading v's of "vv1.0.0-rc.1+b.7" are gone, while the pre-release and build parts are
  // kept.
  EXPECT_EQ(named->version.to_string(), "1.0.0-rc.1+b.7");
  ASSERT_TRUE(named->everywhere.has_value());
  EXPECT_EQ(named->everywhere->url.href(), "http://dl.example/x");
  EXPECT_FALSE(named->platforms.has_value());
  EXPECT_FALSE(named->notes.has_value());
  EXPECT_FALSE(named->pub_date.has_value());
  // "Release 2" is refused as a version (see the "bad name" case), so this parse only succeeds if
  // "name" is ignored when "version" is present.
  const auto both = read_manifest(
      {{"version", "2.0.0"}, {"name", "Release 2"}, {"url", "https://a/"}, {"signature", "s"}});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->version.to_string(), "2.0.0");

  // With "platforms", the top-level download is not looked at, even broken.
  const auto platforms_only =
      read_manifest({{"version", "1.0.0"}, {"url", 5}, {"platforms", {{"windows-x86_64", ENTRY}}}});
  // A top-level "url" of 5 would be refused on its own, so success shows that it was never read.
  ASSERT_TRUE(platforms_only.has_value()) << platforms_only.error().message;
  EXPECT_FALSE(platforms_only->everywhere.has_value());

  // Null stands for absent in optional members.
  const auto nulls = read_manifest({{"version", "1.0.0"},
                                    {"notes", nullptr},
                                    {"pub_date", nullptr},
                                    {"platforms", {{"k", ENTRY}}}});
  EXPECT_TRUE(nulls.has_value());
  // An empty platforms object is accepted here and only fails later at selection, as the "empty
  // platforms" case below shows.
  EXPECT_TRUE(read_manifest({{"version", "1.0.0"}, {"platforms", json::object()}}).has_value());
}

// Each row must be refused, and its message must contain message_part, so the message names the
// member at fault, such as "\"signature\" of \"k\"" for a platform entry.
TEST(ReadManifest, RefusesWhatCannotBeUsed) {
  struct Case {
    std::string_view name;
    json value;
    std::string_view message_part;
  };
  const Case cases[] = {
      {"array", json::array({1}), "not a JSON object"},
      {"string", "1.0.0", "not a JSON object"},
      {"no version", {{"url", "https://a/"}, {"signature", "s"}}, "\"version\" is missing"},
      {"numeric version",
       {{"version", 1}, {"url", "https://a/"}, {"signature", "s"}},
       "not a string"},
      {"bad semver", {{"version", "1.0"}, {"url", "https://a/"}, {"signature", "s"}}, "semantic"},
      {"upper-case V",
       {{"version", "V1.0.0"}, {"url", "https://a/"}, {"signature", "s"}},
       "semantic"},
      {"bad name", {{"name", "Release 2"}, {"url", "https://a/"}, {"signature", "s"}}, "\"name\""},
      {"notes not text",
       {{"version", "1.0.0"}, {"notes", 3}, {"url", "https://a/"}, {"signature", "s"}},
       "\"notes\""},
      {"pub_date not RFC 3339",
       {{"version", "1.0.0"},
        {"pub_date", "2024-05-01 10:00:00"},
        {"url", "https://a/"},
        {"signature", "s"}},
       "RFC 3339"},
      {"pub_date without offset",
       {{"version", "1.0.0"},
        {"pub_date", "2024-05-01T10:00:00"},
        {"url", "https://a/"},
        {"signature", "s"}},
       "RFC 3339"},
      {"pub_date not text",
       {{"version", "1.0.0"}, {"pub_date", 1714557600}, {"url", "https://a/"}, {"signature", "s"}},
       "\"pub_date\""},
      {"no download at all", {{"version", "1.0.0"}}, "no \"platforms\""},
      {"url without signature", {{"version", "1.0.0"}, {"url", "https://a/"}}, "\"signature\""},
      {"signature without url", {{"version", "1.0.0"}, {"signature", "s"}}, "\"url\""},
      {"relative url", {{"version", "1.0.0"}, {"url", "/pkg"}, {"signature", "s"}}, "absolute URL"},
      {"unparsable url",
       {{"version", "1.0.0"}, {"url", "https://a b/"}, {"signature", "s"}},
       "absolute URL"},
      {"platforms not object",
       {{"version", "1.0.0"}, {"platforms", json::array()}},
       "\"platforms\""},
      {"entry not object", {{"version", "1.0.0"}, {"platforms", {{"k", "https://a/"}}}}, "\"k\""},
      {"entry without signature",
       {{"version", "1.0.0"}, {"platforms", {{"k", {{"url", "https://a/"}}}}}},
       "\"signature\" of \"k\""},
      {"entry with relative url",
       {{"version", "1.0.0"}, {"platforms", {{"k", {{"url", "pkg"}, {"signature", "s"}}}}}},
       "\"url\" of \"k\""},
      {"one bad entry among good ones",
       {{"version", "1.0.0"},
        {"platforms", {{"a", ENTRY}, {"b", {{"url", 1}, {"signature", "s"}}}}}},
       "\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = failure_of(c.value);
    EXPECT_NE(message, "usable");
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  }
}

// With Downgrades::Refuse only a strictly newer version counts; with Allow any different version
// counts. Per the table, "0.1.0-beta" ranks below 0.1.0, so it counts only when downgrades are
// allowed, while "0.1.0+build.2" counts as newer.
TEST(ReadManifest, VersionRuleThroughTheManifest) {
  const Version running = Version::parse("0.1.0").value();
  struct Case {
    std::string_view written;
    bool newer;
    bool differs;  // counts when downgrades are allowed
  };
  const Case cases[] = {
      {"v0.2.0", true, true},   {"0.2.0", true, true},       {"0.1.0", false, false},
      {"v0.1.0", false, false}, {"0.1.0-beta", false, true}, {"0.1.0+build.2", true, true},
      {"0.0.9", false, true},   {"0.1.1-alpha", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const auto manifest =
        read_manifest({{"version", c.written}, {"url", "https://a/"}, {"signature", "s"}});
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    EXPECT_EQ(is_update(running, manifest->version, Downgrades::Refuse), c.newer);
    EXPECT_EQ(is_update(running, manifest->version, Downgrades::Allow), c.differs);
  }
}

// Keys run os-arch-kind and then os-arch. A kind with no key of its own, such as Pacman or the
// default of linux_platform(), yields only the plain key and the name "unknown". An explicit key
// replaces the whole list.
TEST(PlatformKeys, CandidatesForEachBuildAndKind) {
  struct Case {
    Platform platform;
    std::optional<std::string> explicit_key;
    std::vector<std::string> keys;
    std::string_view kind_name;
  };
  const Case cases[] = {
      {windows_nsis_platform(), std::nullopt, {"windows-x86_64-nsis", "windows-x86_64"}, "nsis"},
      {linux_platform(), std::nullopt, {"linux-x86_64"}, "unknown"},
      {{"windows", "x86_64", PackageKind::Msi},
       std::nullopt,
       {"windows-x86_64-msi", "windows-x86_64"},
       "msi"},
      {{"linux", "x86_64", PackageKind::Deb},
       std::nullopt,
       {"linux-x86_64-deb", "linux-x86_64"},
       "deb"},
      {{"linux", "x86_64", PackageKind::Rpm},
       std::nullopt,
       {"linux-x86_64-rpm", "linux-x86_64"},
       "rpm"},
      {{"linux", "x86_64", PackageKind::AppImage},
       std::nullopt,
       {"linux-x86_64-appimage", "linux-x86_64"},
       "appimage"},
      {{"linux", "x86_64", PackageKind::Pacman}, std::nullopt, {"linux-x86_64"}, "unknown"},
      {windows_nsis_platform(), "beta-channel", {"beta-channel"}, "nsis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.front());
    EXPECT_EQ(candidate_keys(c.platform, c.explicit_key), c.keys);
    EXPECT_EQ(kind_name(c.platform.kind), c.kind_name);
  }
}

// kind_from_stamp matches exactly: "DEB" and "deb " are case- and space-sensitive misses, and like
// an empty or unknown stamp they fall back to the plain key alone.
TEST(PlatformKeys, TheStampedKindDecidesTheKeys) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"deb", {"linux-x86_64-deb", "linux-x86_64"}},
      {"rpm", {"linux-x86_64-rpm", "linux-x86_64"}},
      {"appimage", {"linux-x86_64-appimage", "linux-x86_64"}},
      {"pacman", {"linux-x86_64"}},
      // A developer build, and stamps we do not know, ask for the plain key.
      {"unstamped", {"linux-x86_64"}},
      {"", {"linux-x86_64"}},
      {"DEB", {"linux-x86_64"}},
      {"deb ", {"linux-x86_64"}},
      {"unknown", {"linux-x86_64"}},
  };
  for (const auto& [stamp, keys] : cases) {
    SCOPED_TRACE(std::string(stamp));
    EXPECT_EQ(candidate_keys(linux_platform(kind_from_stamp(stamp)), std::nullopt), keys);
  }
  EXPECT_EQ(kind_from_stamp("msi"), PackageKind::Msi);
  EXPECT_EQ(kind_from_stamp("nsis"), PackageKind::Nsis);
}

// select_entry walks the candidate keys in order and returns the first one the manifest serves,
// with its entry, or nothing when none match.
TEST(PlatformKeys, SelectsTheFirstCandidateTheManifestServes) {
  const json other = {{"url", "https://dl.example/other"}, {"signature", "o"}};
  struct Case {
    std::string_view name;
    Platform platform;
    json platforms;  // null: a single top-level download
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {"plain key only", windows_nsis_platform(), {{"windows-x86_64", ENTRY}}, "windows-x86_64"},
      {"kind key first",
       windows_nsis_platform(),
       {{"windows-x86_64", other}, {"windows-x86_64-nsis", ENTRY}},
       "windows-x86_64-nsis"},
      {"other kind only", windows_nsis_platform(), {{"windows-x86_64-msi", ENTRY}}, std::nullopt},
      {"linux key",
       linux_platform(),
       {{"linux-x86_64", ENTRY}, {"windows-x86_64", other}},
       "linux-x86_64"},
      {"linux never takes a kind key",
       linux_platform(),
       {{"linux-x86_64-deb", ENTRY}},
       std::nullopt},
      {"deb: the deb key first",
       linux_platform(PackageKind::Deb),
       {{"linux-x86_64", other}, {"linux-x86_64-deb", ENTRY}, {"linux-x86_64-rpm", other}},
       "linux-x86_64-deb"},
      {"deb: the plain key as fallback",
       linux_platform(PackageKind::Deb),
       {{"linux-x86_64", ENTRY}, {"linux-x86_64-rpm", other}},
       "linux-x86_64"},
      {"deb: another kind only",
       linux_platform(PackageKind::Deb),
       {{"linux-x86_64-rpm", ENTRY}, {"linux-x86_64-appimage", other}},
       std::nullopt},
      {"no platforms: top level for deb", linux_platform(PackageKind::Deb), nullptr,
       "linux-x86_64-deb"},
      {"no platforms: top level for windows", windows_nsis_platform(), nullptr,
       "windows-x86_64-nsis"},
      {"no platforms: top level for linux", linux_platform(), nullptr, "linux-x86_64"},
      {"empty platforms", linux_platform(), json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json value = {{"version", "1.0.0"}, {"url", "https://dl.example/pkg"}, {"signature", "c2ln"}};
    // When the row has no platforms, the manifest keeps only its top-level download, and selection
    // names it after the first candidate key, for example "linux-x86_64-deb" for a Deb build.
    if (!c.platforms.is_null()) value["platforms"] = c.platforms;
    const auto manifest = read_manifest(value);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    const auto selected = select_entry(*manifest, candidate_keys(c.platform, std::nullopt));
    // Presence is compared first, so *c.selected is only read when both sides hold a value.
    ASSERT_EQ(selected.has_value(), c.selected.has_value());
    if (!selected) continue;
    EXPECT_EQ(selected->key, *c.selected);
    EXPECT_EQ(selected->entry->url.href(), "https://dl.example/pkg");
  }
}

}  // namespace
}  // namespace nerova::update
