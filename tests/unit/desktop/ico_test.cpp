#include "desktop/ico.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "desktop/embedded_icon.hpp"
#include "desktop/icon.hpp"
#include "desktop/native_backend.hpp"

namespace nerova::desktop {
namespace {

struct Image {
  std::uint8_t width;  // 0 stands for 256
  std::uint8_t height;
  std::uint16_t bit_count;
  std::vector<std::uint8_t> data;
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::vector<std::uint8_t> ico_file(const std::vector<Image>& images) {
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(images.size()));
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const Image& image : images) {
    out.insert(out.end(), {image.width, image.height, 0, 0});
    put16(out, 1);
    put16(out, image.bit_count);
    put32(out, static_cast<std::uint32_t>(image.data.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const Image& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

const std::vector<std::uint8_t> PNG_LIKE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};

// A 2x2 32-bit bitmap as stored in an icon: header with doubled height,
// bottom-up BGRA rows, then the 1-bit mask padded to 4 bytes a row.
std::vector<std::uint8_t> dib_2x2() {
  std::vector<std::uint8_t> out;
  put32(out, 40);
  put32(out, 2);
  put32(out, 4);
  put16(out, 1);
  put16(out, 32);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  // Bottom row: blue, green; top row: red, half-transparent white.
  out.insert(out.end(), {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128});
  out.insert(out.end(), 8, 0);
  return out;
}

TEST(ParseIco, ReadsTheDirectory) {
  const auto file = ico_file({{16, 16, 32, PNG_LIKE}, {0, 0, 32, dib_2x2()}, {48, 32, 8, {7}}});
  auto entries = parse_ico(file);
  ASSERT_TRUE(entries.has_value()) << entries.error().describe();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].width, 16u);
  EXPECT_EQ((*entries)[0].format, IcoImageFormat::Png);
  EXPECT_EQ((*entries)[1].width, 256u);
  EXPECT_EQ((*entries)[1].height, 256u);
  EXPECT_EQ((*entries)[1].format, IcoImageFormat::Dib);
  EXPECT_EQ((*entries)[2].height, 32u);
  EXPECT_EQ((*entries)[2].bit_count, 8u);
  EXPECT_EQ((*entries)[2].data.size(), 1u);
}

TEST(ParseIco, RejectsMalformedFiles) {
  const auto good = ico_file({{16, 16, 32, PNG_LIKE}});
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto copy = good;
    copy[at] = value;
    return copy;
  };
  const std::vector<std::uint8_t> cases[] = {
      {},
      {0, 0, 1, 0},
      std::vector<std::uint8_t>(good.begin(), good.begin() + 10),  // directory cut
      std::vector<std::uint8_t>(good.begin(), good.end() - 1),     // image cut
      with(2, 2),                                                  // a cursor file
      with(0, 1),                                                  // reserved field set
      with(4, 0),                                                  // no images
      with(14, 0),                                                 // image size 0
      with(21, 0xFF),                                              // offset far outside
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(parse_ico(cases[i]).has_value()) << "case " << i;
  }
}

TEST(ChooseIcoEntry, ExactElseNearestLargerElseLargest) {
  const std::uint8_t data[1] = {0};
  auto entry = [&](std::uint32_t size, std::uint16_t bits) {
    return IcoEntry{size, size, bits, IcoImageFormat::Png, data};
  };
  const std::vector<IcoEntry> entries{entry(48, 32), entry(16, 32), entry(256, 32),
                                      entry(32, 8),  entry(32, 32), entry(24, 32)};
  struct Case {
    std::uint32_t wanted;
    std::uint32_t chosen;
  };
  const Case cases[] = {{32, 32}, {16, 16}, {20, 24}, {33, 48}, {100, 256}, {512, 256}, {1, 16}};
  for (const Case& c : cases) {
    const IcoEntry* chosen = choose_ico_entry(entries, c.wanted);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->width, c.chosen) << c.wanted;
    if (c.chosen == 32) {
      EXPECT_EQ(chosen->bit_count, 32u) << "the deeper of two equal sizes";
    }
  }
  EXPECT_EQ(choose_ico_entry({}, 32), nullptr);
}

TEST(EmbeddedIco, SixPngEntries) {
  auto entries = parse_ico(embedded::app_icon_ico());
  ASSERT_TRUE(entries.has_value());
  std::vector<std::uint32_t> sizes;
  for (const IcoEntry& e : *entries) {
    sizes.push_back(e.width);
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.bit_count, 32u);
    EXPECT_EQ(e.format, IcoImageFormat::Png);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

TEST(PlatformIconSource, DecodesBitmapEntries) {
  const auto file = ico_file({{2, 2, 32, dib_2x2()}});
  auto icon = make_native_icon_source(file)->load_application_icon(2, 2);
  ASSERT_TRUE(icon.has_value()) << icon.error().describe();
  const std::vector<std::uint8_t> expected{255, 0, 0,   255, 255, 255, 255, 128,
                                           0,   0, 255, 255, 0,   255, 0,   255};
  EXPECT_EQ(icon->rgba, expected);
}

TEST(PlatformIconSource, BrokenIconFileWarns) {
  const std::vector<std::uint8_t> files[] = {
      {},
      ico_file({{32, 32, 32, PNG_LIKE}}),            // PNG signature, then garbage
      ico_file({{32, 32, 32, {1, 2, 3, 4, 5, 6}}}),  // neither PNG nor bitmap
  };
  for (const auto& file : files) {
    std::vector<std::string> warnings;
    diag::set_sink([&](const diag::Record& record) { warnings.push_back(record.message); });
    auto source = make_native_icon_source(file);
    EXPECT_FALSE(default_window_icon(*source).has_value());
    diag::set_sink({});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(ICON_WARNING_PREFIX)) << warnings[0];
    EXPECT_GT(warnings[0].size(), ICON_WARNING_PREFIX.size());
  }
}

}  // namespace
}  // namespace nerova::desktop
