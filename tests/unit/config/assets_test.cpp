#include "config/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/embedded.hpp"

namespace nerova::config {
namespace {

std::vector<std::uint8_t> start_page_file() {
  std::ifstream in(std::string(NEROVA_SOURCE_DIR) + "/shell/index.html", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(EmbeddedAssets, HoldExactlyTheStartPageAsBrotli) {
  const AppAssets assets = AppAssets::embedded();
  ASSERT_EQ(assets.table().size(), 1u);
  const auto* stored = assets.find("/index.html");
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(*stored, start_page_file()) << "the table stores the page compressed";
  auto page = brotli_decompress(*stored);
  ASSERT_TRUE(page.has_value()) << page.error().describe();
  EXPECT_EQ(*page, start_page_file());
}

class StartPagePath : public testing::TestWithParam<std::string> {};

TEST_P(StartPagePath, ServesTheStartPage) {
  auto asset = resolve_asset(AppAssets::embedded(), GetParam());
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes, start_page_file());
  EXPECT_EQ(asset->mime_type, "text/html");
}

INSTANTIATE_TEST_SUITE_P(AnyPath, StartPagePath,
                         testing::Values("/", "", "/index.html", "/index", "/index.html/", "/a/b/c",
                                         "/a/b/", "//", "/%69ndex.html", "/%69%6E%64%65%78",
                                         "/%2Findex.html", "/%zz", "/%", "/%4", "/%FF%FE",
                                         "/%C3%28", "/\xff\xfe", "/a%00b", "no-leading-slash",
                                         "/\xc3\xa9t\xc3\xa9", "/../../etc/passwd", "\\index.html",
                                         "/index.html?query#fragment"));

TEST(ResolveAsset, CorruptedValueCountsAsMissing) {
  const auto page = start_page_file();
  const AppAssets embedded = AppAssets::embedded();
  const auto* good = embedded.find("/index.html");
  ASSERT_NE(good, nullptr);
  std::vector<std::uint8_t> truncated(good->begin(), good->end() - 1);

  // "/docs" finds "/docs" (corrupt), then "/docs.html" (truncated), then
  // "/docs/index.html" (empty), then the start page.
  const AppAssets assets = AppAssets::from_table({
      {"/docs", bytes_of("not brotli at all")},
      {"/docs.html", truncated},
      {"/docs/index.html", {}},
      {"/index.html", *good},
  });
  auto asset = resolve_asset(assets, "/docs");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->bytes, page);
  EXPECT_EQ(asset->mime_type, "text/html");

  const AppAssets broken = AppAssets::from_table({{"/index.html", bytes_of("\x1b\x00garbage")}});
  EXPECT_FALSE(resolve_asset(broken, "/").has_value());
  EXPECT_FALSE(resolve_asset(AppAssets::from_table({}), "/").has_value());
}

TEST(ResolveAsset, CandidatesInOrder) {
  const AppAssets embedded = AppAssets::embedded();
  const auto* page = embedded.find("/index.html");
  ASSERT_NE(page, nullptr);
  // Every entry holds the same page; the key that won shows in the media type.
  const AppAssets assets = AppAssets::from_table({
      {"/index.html", *page},
      {"/guide", *page},
      {"/guide.css", *page},
      {"/about.html", *page},
      {"/app/index.html", *page},
      {"/icon.svg", *page},
      {"/blob.bin", *page},
  });
  struct Case {
    std::string_view path;
    std::string_view media_type;
  };
  const Case cases[] = {
      {"/guide", "text/html"},  // sniffed: no extension
      {"/guide.css", "text/css"},     {"/about", "text/html"},
      {"/app", "text/html"},          {"/app/", "text/html"},
      {"/icon.svg", "image/svg+xml"}, {"/blob.bin", "application/octet-stream"},
      {"/missing.css", "text/html"},  // falls through to the start page
  };
  for (const Case& c : cases) {
    auto asset = resolve_asset(assets, c.path);
    ASSERT_TRUE(asset.has_value()) << c.path;
    EXPECT_EQ(asset->mime_type, c.media_type) << c.path;
  }
}

TEST(PercentDecode, EscapesAndInvalidBytes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"/%69ndex", "/index"},
      {"%2f%2F", "//"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%g1", "%g1"},
      {"%C3%A9", "\xc3\xa9"},
      {"%C3%28", "\xef\xbf\xbd("},
      {"%FF", "\xef\xbf\xbd"},
      {"\xff", "\xef\xbf\xbd"},
      {"%00", std::string_view("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_utf8(c.in), c.out) << c.in;
}

TEST(AssetKey, SlashBetweenParts) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"a//b", "/a/b"},
      {"./a/./b", "/a/b"},
      {"a\\b.html", "/a/b.html"},
      {"", "/"},
      {"/index.html", "/index.html"},
      {"..", "/.."},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key(c.path), c.key) << c.path;
}

TEST(BrotliDecompress, RejectsTrailingBytes) {
  const AppAssets embedded = AppAssets::embedded();
  const auto* page = embedded.find("/index.html");
  ASSERT_NE(page, nullptr);
  std::vector<std::uint8_t> padded = *page;
  padded.push_back(0);
  EXPECT_FALSE(brotli_decompress(padded).has_value());
}

}  // namespace
}  // namespace nerova::config
