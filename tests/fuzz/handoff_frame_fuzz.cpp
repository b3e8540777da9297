// The hand-off frame reader on a byte stream cut into arbitrary pieces.
// Input: one byte choosing how the stream is cut, then the stream.
//
// Whatever the cuts, the reader must reach the state parse_frame reaches on
// the bytes it consumed, never take more than the frame and its extension,
// keep the payload its header announced, and hand on only a valid token.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "instance/handoff_frame.hpp"
#include "instance/launch_payload.hpp"

namespace {

using namespace nerova::instance;
using nerova::fuzz::check;

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

// Feeds `stream` in pieces of 1..n bytes, n chosen by `pattern`.
FrameReader read_in_pieces(std::span<const std::uint8_t> stream, std::uint8_t pattern,
                           std::size_t& consumed) {
  FrameReader reader;
  consumed = 0;
  std::size_t step = 0;
  while (consumed < stream.size()) {
    // Long and short pieces as the pattern's bits say, so that a header or
    // payload boundary falls anywhere in a piece.
    const bool long_piece = ((pattern >> (step % 8)) & 1U) != 0;
    const std::size_t piece = long_piece ? 32 : 1 + step % 3;
    ++step;
    const auto chunk = stream.subspan(consumed, std::min(piece, stream.size() - consumed));
    const std::size_t used = reader.feed(chunk);
    check(used <= chunk.size(), "feed takes at most what it is given");
    consumed += used;
    if (used < chunk.size()) {
      check(reader.state() != FrameReader::State::NeedMore, "a reader that needs more takes all");
      check(reader.feed(chunk.subspan(used)) == 0, "a finished reader takes nothing more");
      break;
    }
  }
  if (reader.state() != FrameReader::State::NeedMore && !reader.open_for_extension()) {
    check(reader.missing() == 0, "a finished reader misses nothing");
  }
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pattern = data[0];
  const auto stream = nerova::fuzz::as_bytes(data + 1, size - 1);

  nerova::fuzz::without_exceptions("the frame reader", [&] {
    std::size_t consumed = 0;
    FrameReader reader = read_in_pieces(stream, pattern, consumed);
    const auto whole = parse_frame(stream.first(consumed));
    reader.end_of_stream();

    if (reader.state() == FrameReader::State::Complete) {
      check(whole.has_value(), "parse_frame accepts what the reader completed");
      check(whole->tag() == reader.tag(), "same tag both ways");
      check(std::ranges::equal(whole->payload(), reader.payload()), "same payload both ways");
      check(whole->extension() == reader.extension(), "same extension both ways");
      check(reader.payload().size() == read_u32(stream, 8), "the payload has the announced length");
      check(reader.payload().size() <= MAX_FRAME_PAYLOAD, "the payload stays within the limit");
      const std::size_t frame_size = FRAME_HEADER_SIZE + reader.payload().size();
      check(consumed >= frame_size, "a complete frame has its header and payload");
      check(consumed - frame_size <= EXTENSION_HEADER_SIZE + MAX_EXTENSION,
            "the reader takes no more than one extension after the frame");
      check(std::ranges::equal(encode_frame(reader.tag(), reader.payload()),
                               stream.first(frame_size)),
            "the frame re-encodes to the bytes it came from");
      const FrameExtension& extension = reader.extension();
      if (!extension.empty()) {
        check(valid_activation_token(extension.activation_token), "only a valid token is read");
        const auto again = parse_frame(encode_frame(reader.tag(), reader.payload(), extension));
        check(again.has_value() && again->extension() == extension,
              "the extension re-encodes to one that reads the same");
      }
      // What the running instance does next with the payload.
      static_cast<void>(decode_launch_payload(reader.tag(), reader.payload()));
      const auto extra = parse_frame(stream);
      check(extra.has_value() == (consumed == stream.size()),
            "parse_frame refuses bytes after the frame");
    } else {
      check(reader.state() == FrameReader::State::Invalid, "the end of the stream settles it");
      check(!whole.has_value(), "parse_frame refuses what the reader refused");
      check(!parse_frame(stream).has_value(), "parse_frame refuses the whole stream too");
    }
  });
  return 0;
}
