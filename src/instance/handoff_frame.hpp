#pragma once
// The envelope a launch payload travels in over a byte stream (the Linux
// hand-off socket). Layout, all integers little-endian:
//
//   offset 0   4 bytes  magic "NVSI"
//   offset 4   u32      tag (the launch payload's layout)
//   offset 8   u32      payload length, at most MAX_FRAME_PAYLOAD
//   offset 12  length bytes of payload
//
// The receiver answers a frame it accepted with the 4 bytes "NVOK", after
// its handler has returned. A changed layout would get a new magic.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace nerova::instance {

inline constexpr std::array<std::uint8_t, 4> FRAME_MAGIC{'N', 'V', 'S', 'I'};
inline constexpr std::array<std::uint8_t, 4> FRAME_ANSWER{'N', 'V', 'O', 'K'};
inline constexpr std::size_t FRAME_HEADER_SIZE = 12;
// Far above any real command line (Linux caps one at a few MiB of which a
// launch uses bytes), small enough that a hostile peer cannot make the
// running instance hold much.
inline constexpr std::uint32_t MAX_FRAME_PAYLOAD = 1024 * 1024;

enum class FrameError {
  BadMagic = 1,
  TooLong,
  Truncated,
};
[[nodiscard]] constexpr ErrorDomain error_domain(FrameError) {
  return ErrorDomain::Frame;
}

[[nodiscard]] std::vector<std::uint8_t> encode_frame(std::uint32_t tag,
                                                     std::span<const std::uint8_t> payload);

// Collects one frame from a stream, in whatever pieces it arrives. It never
// reads past the frame and rejects a header as soon as it is complete.
class FrameReader {
 public:
  enum class State { NeedMore, Complete, Invalid };

  // Takes as many of `bytes` as the frame still needs; returns how many.
  std::size_t feed(std::span<const std::uint8_t> bytes);
  // The peer closed its side: a frame still incomplete becomes Truncated.
  void end_of_stream();

  [[nodiscard]] State state() const { return m_state; }
  [[nodiscard]] FrameError error() const { return m_error; }
  // How many more bytes the frame needs (0 once it is complete or invalid).
  [[nodiscard]] std::size_t missing() const;
  // Meaningful once Complete.
  [[nodiscard]] std::uint32_t tag() const { return m_tag; }
  [[nodiscard]] std::span<const std::uint8_t> payload() const { return m_payload; }

 private:
  void parse_header();

  State m_state = State::NeedMore;
  FrameError m_error = FrameError::Truncated;
  std::array<std::uint8_t, FRAME_HEADER_SIZE> m_header{};
  std::size_t m_header_filled = 0;
  std::uint32_t m_tag = 0;
  std::uint32_t m_length = 0;
  std::vector<std::uint8_t> m_payload;
};

// Parses one whole buffer as exactly one frame.
[[nodiscard]] Result<FrameReader> parse_frame(std::span<const std::uint8_t> bytes);

}  // namespace nerova::instance
