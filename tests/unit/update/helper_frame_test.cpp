// The framing of what the program sends its root-side install helper.
#include "update/helper_frame.hpp"

#include <gtest/gtest.h>

namespace nerova::update {
namespace {

// The header starts with the 8-byte magic, and the package length is an 8-byte field starting at
// offset 24.
TEST(HelperFrame, HeaderRoundTripsAndGivesAllLengthsFirst) {
  const HelperLengths lengths{5, 300, (std::uint64_t{1} << 24) + 7};
  const HelperHeader header = helper_frame_header(lengths);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "NVUPDT1\n");
  // Big-endian: the package length's high bytes come first.
  EXPECT_EQ(header[8 + 16 + 4], 1);
  // (1<<24)+7 in big-endian form is 00 00 00 00 01 00 00 07, so the field's bytes 4 and 7 hold 1
  // and 7.
  EXPECT_EQ(header[8 + 16 + 7], 7);
  const auto parsed = parse_helper_frame_header(header);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->version, 5u);
  EXPECT_EQ(parsed->signature, 300u);
  EXPECT_EQ(parsed->package, lengths.package);
}

// helper_frame_header writes even out-of-range lengths, so the parser alone has to refuse them.
// Each maximum is inclusive, one past it is TooLarge, all-ones must not wrap into range, and zero
// in any field is Empty.
TEST(HelperFrame, LengthsAreBoundedBeforeAnythingIsRead) {
  struct Case {
    HelperLengths lengths;
    std::optional<HelperFrameError> error;
  };
  const Case cases[] = {
      {{MAX_HELPER_VERSION_BYTES, MAX_HELPER_SIGNATURE_BYTES, MAX_HELPER_PACKAGE_BYTES}, {}},
      {{1, 1, 1}, {}},
      {{MAX_HELPER_VERSION_BYTES + 1, 1, 1}, HelperFrameError::TooLarge},
      {{1, MAX_HELPER_SIGNATURE_BYTES + 1, 1}, HelperFrameError::TooLarge},
      {{1, 1, MAX_HELPER_PACKAGE_BYTES + 1}, HelperFrameError::TooLarge},
      {{1, 1, ~std::uint64_t{0}}, HelperFrameError::TooLarge},
      {{0, 1, 1}, HelperFrameError::Empty},
      {{1, 0, 1}, HelperFrameError::Empty},
      {{1, 1, 0}, HelperFrameError::Empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lengths.version) + "/" + std::to_string(c.lengths.signature) +
                 "/" + std::to_string(c.lengths.package));
    const auto parsed = parse_helper_frame_header(helper_frame_header(c.lengths));
    if (c.error) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), *c.error);
    } else {
      EXPECT_TRUE(parsed.has_value());
    }
  }
}

// Flipping bit 0x20 of the first, seventh and eighth magic bytes gives three different wrong
// magics, and each one must be refused as Magic.
TEST(HelperFrame, AnotherMagicIsRefused) {
  for (const std::size_t index : {0u, 6u, 7u}) {
    HelperHeader header = helper_frame_header({1, 1, 1});
    header[index] ^= 0x20;
    const auto parsed = parse_helper_frame_header(header);
    ASSERT_FALSE(parsed.has_value()) << index;
    EXPECT_EQ(parsed.error(), HelperFrameError::Magic);
  }
}

}  // namespace
}  // namespace nerova::update
