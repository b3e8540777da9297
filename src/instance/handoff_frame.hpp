#pragma once
// The envelope a launch payload travels in over a byte stream (the Linux
// hand-off socket). Layout, all integers little-endian:
//
//   offset 0   4 bytes  magic "NVSI"
//   offset 4   u32      tag (the launch payload's layout)
//   offset 8   u32      payload length, at most MAX_FRAME_PAYLOAD
//   offset 12  length bytes of payload
//
// A sender may follow the frame with an extension, in the same write as the
// frame's last byte, so that a receiver holding the whole frame holds the
// whole extension too, or knows that none is coming:
//
//   offset 0   4 bytes  magic "NVSX"
//   offset 4   u32      length of the fields, at most MAX_EXTENSION
//   offset 8   fields, each: u32 id, u32 length, length bytes
//
// Field 1 is the launch's activation token (printable ASCII). Receivers skip
// fields they do not know and deliver the frame without an extension they
// cannot read. Receivers that predate the extension never read past the
// frame, so it costs them nothing.
//
// The receiver answers a frame it accepted with the 4 bytes "NVOK", after
// its handler has returned. A changed layout would get a new magic.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace nerova::instance {

inline constexpr std::array<std::uint8_t, 4> FRAME_MAGIC{'N', 'V', 'S', 'I'};
inline constexpr std::array<std::uint8_t, 4> FRAME_ANSWER{'N', 'V', 'O', 'K'};
inline constexpr std::array<std::uint8_t, 4> EXTENSION_MAGIC{'N', 'V', 'S', 'X'};
inline constexpr std::size_t FRAME_HEADER_SIZE = 12;
inline constexpr std::size_t EXTENSION_HEADER_SIZE = 8;
// Far above any real command line (Linux caps one at a few MiB of which a
// launch uses bytes), small enough that a hostile peer cannot make the
// running instance hold much.
inline constexpr std::uint32_t MAX_FRAME_PAYLOAD = 1024 * 1024;
// Small enough to travel in one write with the frame's last byte.
inline constexpr std::uint32_t MAX_EXTENSION = 4096;
inline constexpr std::uint32_t ACTIVATION_TOKEN_FIELD = 1;
inline constexpr std::size_t MAX_ACTIVATION_TOKEN = 1024;

enum class FrameError {
  BadMagic = 1,
  TooLong,
  Truncated,
};
inline constexpr ErrorDomain FRAME_ERRORS{"instance"};
[[nodiscard]] constexpr const ErrorDomain& error_domain(FrameError) {
  return FRAME_ERRORS;
}

// What a launch sends beside its payload.
struct FrameExtension {
  std::string activation_token;  // empty: none

  [[nodiscard]] bool empty() const { return activation_token.empty(); }
  friend bool operator==(const FrameExtension&, const FrameExtension&) = default;
};

// Whether `token` can travel as an activation token: 1 to
// MAX_ACTIVATION_TOKEN printable ASCII characters.
[[nodiscard]] bool valid_activation_token(std::string_view token);

[[nodiscard]] std::vector<std::uint8_t> encode_frame(std::uint32_t tag,
                                                     std::span<const std::uint8_t> payload);
// The frame followed by its extension; the frame alone when the extension is
// empty or its token invalid.
[[nodiscard]] std::vector<std::uint8_t> encode_frame(std::uint32_t tag,
                                                     std::span<const std::uint8_t> payload,
                                                     const FrameExtension& extension);

// Collects one frame, and the extension after it if one comes, from a
// stream, in whatever pieces it arrives. It never reads past them and
// rejects a header as soon as it is complete.
class FrameReader {
 public:
  // Complete: the frame is whole, and so is its extension if one began.
  enum class State { NeedMore, Complete, Invalid };

  // Takes as many of `bytes` as the frame (or its extension) still needs;
  // returns how many.
  std::size_t feed(std::span<const std::uint8_t> bytes);
  // The peer closed its side, or (once the frame is whole) has nothing more
  // to give now: a frame still incomplete becomes Truncated; an extension
  // still incomplete is dropped and the frame is Complete without it.
  void end_of_stream();

  [[nodiscard]] State state() const { return m_state; }
  [[nodiscard]] FrameError error() const { return m_error; }
  // Complete, and nothing of an extension seen yet: bytes that are there
  // now may still begin one.
  [[nodiscard]] bool open_for_extension() const;
  // The frame is whole; whatever is read now belongs to its extension.
  [[nodiscard]] bool frame_complete() const { return m_part >= Part::ExtensionHeader; }
  // How many more bytes to read: what the frame or the extension still
  // needs, or an extension header while open_for_extension().
  [[nodiscard]] std::size_t missing() const;
  // Meaningful once Complete.
  [[nodiscard]] std::uint32_t tag() const { return m_tag; }
  [[nodiscard]] std::span<const std::uint8_t> payload() const { return m_payload; }
  [[nodiscard]] const FrameExtension& extension() const { return m_extension; }

 private:
  enum class Part { Header, Payload, ExtensionHeader, ExtensionBody, Done };

  void parse_header();
  void parse_extension_header();
  void parse_extension_body();

  State m_state = State::NeedMore;
  Part m_part = Part::Header;
  FrameError m_error = FrameError::Truncated;
  std::array<std::uint8_t, FRAME_HEADER_SIZE> m_header{};
  std::size_t m_header_filled = 0;
  std::uint32_t m_tag = 0;
  std::uint32_t m_length = 0;
  std::vector<std::uint8_t> m_payload;
  std::vector<std::uint8_t> m_extension_bytes;  // header, then fields
  std::uint32_t m_extension_length = 0;
  FrameExtension m_extension;
};

// Parses one whole buffer as exactly one frame, with or without extension.
[[nodiscard]] Result<FrameReader> parse_frame(std::span<const std::uint8_t> bytes);

}  // namespace nerova::instance
