#include "desktop/icon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "desktop/native_backend.hpp"
#include "support/test_support.hpp"

namespace nerova::desktop {
namespace {

// Reports what it is told and records the size it was asked for.
class ScriptedIconSource final : public IconSource {
 public:
  ScriptedIconSource(IconMetrics metrics, Result<Icon> answer)
      : m_metrics(metrics), m_answer(std::move(answer)) {}
  IconMetrics standard_icon_size() override { return m_metrics; }
  Result<Icon> load_application_icon(std::uint32_t width, std::uint32_t height) override {
    requested = {width, height};
    if (m_answer.has_value() && m_answer->width == 0) {
      return Icon{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    }
    return m_answer;
  }
  std::pair<std::uint32_t, std::uint32_t> requested{};

 private:
  IconMetrics m_metrics;
  Result<Icon> m_answer;
};

const Icon FITTING{};  // width 0: answer with whatever size was asked

TEST(DefaultWindowIcon, ReportedSizeBelowOneCountsAs32) {
  struct Case {
    IconMetrics reported;
    std::pair<std::uint32_t, std::uint32_t> loaded;
  };
  const Case cases[] = {
      {{0, 0}, {32, 32}},  {{-1, -7}, {32, 32}}, {{0, 48}, {32, 48}},
      {{24, 0}, {24, 32}}, {{1, 1}, {1, 1}},     {{48, 48}, {48, 48}},
  };
  for (const Case& c : cases) {
    ScriptedIconSource source(c.reported, FITTING);
    auto icon = default_window_icon(source);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(source.requested, c.loaded);
    EXPECT_EQ(icon->width, c.loaded.first);
    EXPECT_EQ(icon->height, c.loaded.second);
  }
}

TEST(DefaultWindowIcon, FailureWarnsAndKeepsNoIcon) {
  struct Case {
    Result<Icon> answer;
    std::string warning;
  };
  const std::string prefix =
      "failed to load the default window icon from the application icon resource: ";
  const Case cases[] = {
      {std::unexpected(Error(IconError::Resource, "resource 32512 not found")),
       prefix + "resource 32512 not found"},
      {Icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)},
       prefix + "the icon was loaded at 16x16 instead of 32x32"},
      {Icon{32, 32, {}}, prefix + "the icon's pixels take 0 bytes instead of 4096"},
  };
  for (const Case& c : cases) {
    testing::CapturedDiagnostics diagnostics;
    ScriptedIconSource source({0, 0}, c.answer);
    EXPECT_FALSE(default_window_icon(source).has_value());
    ASSERT_EQ(diagnostics.records().size(), 1u);
    EXPECT_EQ(diagnostics.records()[0].level, diag::Level::Warning);
    EXPECT_EQ(diagnostics.records()[0].message, c.warning);
  }
}

// Share of pixels that are opaque, white, or the teal of the background.
struct PixelCensus {
  double opaque = 0;
  double white = 0;
  double teal = 0;
};

PixelCensus census(const Icon& icon) {
  PixelCensus result;
  const std::size_t pixels = std::size_t{icon.width} * icon.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &icon.rgba[i * 4];
    if (p[3] < 250) continue;
    result.opaque += 1;
    if (p[0] > 200 && p[1] > 200 && p[2] > 200) result.white += 1;
    if (p[1] > p[0] + 40 && p[2] > p[0] + 40) result.teal += 1;
  }
  result.opaque /= static_cast<double>(pixels);
  result.white /= static_cast<double>(pixels);
  result.teal /= static_cast<double>(pixels);
  return result;
}

TEST(PlatformIconSource, EmbeddedIconDecodesAtTheStandardSize) {
  auto source = make_native_backend()->application_icon_source();
  const IconMetrics metrics = source->standard_icon_size();
  EXPECT_EQ(metrics.width, 32);
  EXPECT_EQ(metrics.height, 32);

  testing::CapturedDiagnostics diagnostics;
  auto icon = default_window_icon(*source);
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(diagnostics.records().empty());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon->rgba[3], 0) << "the rounded corner is transparent";
  const PixelCensus seen = census(*icon);
  EXPECT_GT(seen.opaque, 0.8);
  EXPECT_GT(seen.white, 0.1);
  EXPECT_GT(seen.teal, 0.3);
}

TEST(PlatformIconSource, AnySizeFromTheEntries) {
  auto source = make_native_backend()->application_icon_source();
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {16, 16}, {20, 20}, {24, 24}, {48, 48}, {64, 64}, {256, 256}, {300, 300}, {32, 48}};
  for (const auto& [width, height] : sizes) {
    auto icon = source->load_application_icon(width, height);
    ASSERT_TRUE(icon.has_value()) << width << ": " << icon.error().describe();
    EXPECT_EQ(icon->width, width);
    EXPECT_EQ(icon->height, height);
    EXPECT_EQ(icon->rgba.size(), std::size_t{width} * height * 4);
  }
}

}  // namespace
}  // namespace nerova::desktop
