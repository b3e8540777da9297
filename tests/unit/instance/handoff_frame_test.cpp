// The envelope a launch travels in on Linux, and the extension that may
// follow it: what the receiver accepts, in whatever pieces the stream
// delivers it, and what it refuses or passes over.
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

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

// An extension holding one field.
std::vector<std::uint8_t> extension(std::uint32_t field, std::string_view value) {
  return concat(concat(concat(std::vector<std::uint8_t>{'N', 'V', 'S', 'X'},
                              u32s({static_cast<std::uint32_t>(8 + value.size())})),
                       u32s({field, static_cast<std::uint32_t>(value.size())})),
                value);
}

std::size_t get_length(const std::vector<std::uint8_t>& frame) {
  std::uint32_t value = 0;
  for (std::size_t i = 12; i-- > 8;) value = (value << 8) | frame[i];
  return value;
}

TEST(HandoffFrame, LayoutIsMagicTagLengthPayload) {
  const std::vector<std::uint8_t> payload{'/', 'd', 0, 'p'};
  EXPECT_EQ(encode_frame(LAUNCH_TAG, payload),
            concat(header("NVSI", 1543, 4), std::string_view("/d\0p", 4)));
}

TEST(HandoffFrame, ExtensionFollowsTheFrameUntouched) {
  const std::vector<std::uint8_t> payload{'/', 'd', 0, 'p'};
  const auto frame = encode_frame(LAUNCH_TAG, payload);
  EXPECT_EQ(encode_frame(LAUNCH_TAG, payload, {"host-1-x_TIME42"}),
            concat(frame, extension(1, "host-1-x_TIME42")));
  for (const std::string& token :
       std::vector<std::string>{"", "tab\there", std::string(MAX_ACTIVATION_TOKEN + 1, 'a')}) {
    EXPECT_EQ(encode_frame(LAUNCH_TAG, payload, {token}), frame) << "no extension for " << token;
  }
}

TEST(HandoffFrame, ActivationTokensArePrintableAsciiOfBoundedSize) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"a", true},
      {"gnome-shell/nerova-vault/1234-0-host_TIME98765", true},
      {"9b3d2c1e-0000-4000-8000-abcdefabcdef", true},
      {"with space ~", true},
      {std::string(MAX_ACTIVATION_TOKEN, 'x'), true},
      {std::string(MAX_ACTIVATION_TOKEN + 1, 'x'), false},
      {"new\nline", false},
      {std::string("nul\0byte", 8), false},
      {"\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [token, valid] : cases) {
    EXPECT_EQ(valid_activation_token(token), valid) << token;
  }
}

TEST(HandoffFrame, ParsesWholeFramesAndRefusesBrokenOnes) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<FrameError> error;  // nothing: parses
    std::string token = {};           // what the extension carried
  };
  const auto launch = concat(header("NVSI", 1543, 3), "abc");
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
      {"a cut-off extension header is passed over", concat(header("NVSI", 1543, 1), "xy"),
       std::nullopt},
      {"trailing bytes after a would-be extension header",
       concat(header("NVSI", 1543, 1), "x12345678!"), FrameError::TooLong},
      {"launch with token", concat(launch, extension(1, "id_TIME7")), std::nullopt, "id_TIME7"},
      {"token after an unknown field",
       concat(concat(concat(launch, std::string_view("NVSX")), u32s({8 + 2 + 8 + 1, 9, 2})),
              concat(std::vector<std::uint8_t>{'?', '?'}, concat(u32s({1, 1}), "t"))),
       std::nullopt, "t"},
      {"unprintable token dropped", concat(launch, extension(1, "a\tb")), std::nullopt},
      {"unknown field only", concat(launch, extension(2, "x")), std::nullopt},
      {"field longer than the extension",
       concat(concat(concat(launch, std::string_view("NVSX")), u32s({9, 1, 5})), "t"),
       std::nullopt},
      {"empty extension", concat(concat(launch, std::string_view("NVSX")), u32s({0})),
       std::nullopt},
      {"another magic after the frame", concat(concat(launch, std::string_view("NVSY")), u32s({0})),
       std::nullopt},
      {"oversized extension passed over",
       concat(concat(launch, std::string_view("NVSX")), u32s({MAX_EXTENSION + 1})), std::nullopt},
      {"cut-off extension",
       [&] {
         auto cut = extension(1, "abcd");
         cut.pop_back();
         return concat(launch, cut);
       }(),
       std::nullopt},
      {"bytes after the extension", concat(concat(launch, extension(1, "t")), "!"),
       FrameError::TooLong},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_frame(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().describe();
      EXPECT_EQ(parsed->payload().size(), get_length(c.bytes)) << c.name;
      EXPECT_EQ(parsed->extension().activation_token, c.token) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error().code_as<FrameError>(), *c.error) << c.name;
    }
  }
}

TEST(HandoffFrame, ReaderTakesAnyPiecesAndNothingPastTheFrameAndItsExtension) {
  const std::vector<std::uint8_t> payload{'/', 'd', 0, 'p', '|', 'q'};
  for (const std::string token : {"", "host-7-nerova_TIME123456"}) {
    auto stream = encode_frame(LAUNCH_TAG, payload, {token});
    const std::size_t sent = stream.size();
    stream.push_back('!');  // a peer that keeps writing gets no say
    for (std::size_t piece : {1u, 5u, 12u, 13u, 19u, 100u}) {
      FrameReader reader;
      std::size_t used = 0;
      for (std::size_t at = 0; at < stream.size() && used == at; at += piece) {
        used += reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      }
      reader.end_of_stream();  // nothing more now
      const std::string what = "pieces of " + std::to_string(piece) + ", token " + token;
      ASSERT_EQ(reader.state(), FrameReader::State::Complete) << what;
      // Without an extension, the reader takes the '!' as the start of one,
      // which ends unfinished.
      EXPECT_EQ(used, token.empty() ? std::min(stream.size(), sent + EXTENSION_HEADER_SIZE) : sent)
          << what;
      EXPECT_EQ(reader.tag(), LAUNCH_TAG);
      EXPECT_EQ(std::vector(reader.payload().begin(), reader.payload().end()), payload);
      EXPECT_EQ(reader.extension().activation_token, token) << what;
    }
  }
}

TEST(HandoffFrame, AWholeFrameIsDeliverableWhileAnExtensionMayStillBegin) {
  const std::vector<std::uint8_t> payload{'x'};
  const auto stream = encode_frame(LAUNCH_TAG, payload, {"tok"});
  const std::size_t frame_size = FRAME_HEADER_SIZE + payload.size();
  FrameReader reader;
  EXPECT_EQ(reader.feed(std::span(stream).first(frame_size)), frame_size);
  EXPECT_EQ(reader.state(), FrameReader::State::Complete);
  EXPECT_TRUE(reader.open_for_extension());
  EXPECT_EQ(reader.missing(), EXTENSION_HEADER_SIZE);
  // Once an extension has begun, the rest of it is read.
  EXPECT_EQ(reader.feed(std::span(stream).subspan(frame_size, 3)), 3u);
  EXPECT_EQ(reader.state(), FrameReader::State::NeedMore);
  EXPECT_FALSE(reader.open_for_extension());
  EXPECT_TRUE(reader.frame_complete());
  reader.feed(std::span(stream).subspan(frame_size + 3));
  EXPECT_EQ(reader.state(), FrameReader::State::Complete);
  EXPECT_FALSE(reader.open_for_extension());
  EXPECT_EQ(reader.missing(), 0u);
  EXPECT_EQ(reader.extension().activation_token, "tok");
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
