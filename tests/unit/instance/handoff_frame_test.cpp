// The envelope a launch travels in on Linux: what the receiver accepts, in
// whatever pieces the stream delivers it, and what it refuses.
#include "instance/handoff_frame.hpp"

#include <gtest/gtest.h>

#include "instance/launch_payload.hpp"

namespace nerova::instance {
namespace {

std::vector<std::uint8_t> header(std::string_view magic, std::uint32_t tag, std::uint32_t length) {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  for (std::uint32_t value : {tag, length}) {
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HandoffFrame, LayoutIsMagicTagLengthPayload) {
  const std::vector<std::uint8_t> payload{'/', 'd', 0, 'p'};
  EXPECT_EQ(encode_frame(LAUNCH_TAG, payload),
            concat(header("NVSI", 1543, 4), std::string_view("/d\0p", 4)));
}

TEST(HandoffFrame, ParsesWholeFramesAndRefusesBrokenOnes) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<FrameError> error;  // nothing: parses
  };
  const Case cases[] = {
      {"launch", concat(header("NVSI", 1543, 3), "abc"), std::nullopt},
      {"empty payload", header("NVSI", 1543, 0), std::nullopt},
      {"unknown tag still frames", concat(header("NVSI", 1544, 1), "x"), std::nullopt},
      {"largest payload's header", header("NVSI", 1543, MAX_FRAME_PAYLOAD), FrameError::Truncated},
      {"too long", header("NVSI", 1543, MAX_FRAME_PAYLOAD + 1), FrameError::TooLong},
      {"length 0xFFFFFFFF", header("NVSI", 1543, 0xFFFFFFFFu), FrameError::TooLong},
      {"bad magic", concat(header("NVSX", 1543, 1), "x"), FrameError::BadMagic},
      {"truncated payload", concat(header("NVSI", 1543, 4), "abc"), FrameError::Truncated},
      {"truncated header", {'N', 'V', 'S', 'I', 0x07, 0x06}, FrameError::Truncated},
      {"nothing at all", {}, FrameError::Truncated},
      {"trailing bytes", concat(header("NVSI", 1543, 1), "xy"), FrameError::TooLong},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_frame(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().describe();
      EXPECT_EQ(parsed->payload().size(), c.bytes.size() - FRAME_HEADER_SIZE) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error().code_as<FrameError>(), *c.error) << c.name;
    }
  }
}

TEST(HandoffFrame, ReaderTakesAnyPiecesAndNothingPastTheFrame) {
  const std::vector<std::uint8_t> payload{'/', 'd', 0, 'p', '|', 'q'};
  auto stream = encode_frame(LAUNCH_TAG, payload);
  stream.push_back('!');  // a peer that keeps writing gets no say
  for (std::size_t piece : {1u, 5u, 12u, 13u, 100u}) {
    FrameReader reader;
    std::size_t used = 0;
    for (std::size_t at = 0; at < stream.size() && reader.state() == FrameReader::State::NeedMore;
         at += piece) {
      used += reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
    }
    ASSERT_EQ(reader.state(), FrameReader::State::Complete) << "pieces of " << piece;
    EXPECT_EQ(used, stream.size() - 1) << "pieces of " << piece;
    EXPECT_EQ(reader.tag(), LAUNCH_TAG);
    EXPECT_EQ(std::vector(reader.payload().begin(), reader.payload().end()), payload);
  }
}

TEST(HandoffFrame, ReaderRefusesAnOversizedHeaderBeforeAnyPayload) {
  FrameReader reader;
  EXPECT_EQ(reader.feed(header("NVSI", 1543, MAX_FRAME_PAYLOAD + 1)), FRAME_HEADER_SIZE);
  EXPECT_EQ(reader.state(), FrameReader::State::Invalid);
  EXPECT_EQ(reader.error(), FrameError::TooLong);
  EXPECT_EQ(reader.missing(), 0u);
  EXPECT_EQ(reader.feed(std::vector<std::uint8_t>(10, 'x')), 0u);
}

}  // namespace
}  // namespace nerova::instance
