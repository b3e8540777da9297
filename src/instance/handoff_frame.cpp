#include "instance/handoff_frame.hpp"

#include <algorithm>
#include <string>

namespace nerova::instance {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::vector<std::uint8_t> encode_frame(std::uint32_t tag, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(FRAME_MAGIC.begin(), FRAME_MAGIC.end());
  out.reserve(FRAME_HEADER_SIZE + payload.size());
  put_u32(out, tag);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::size_t FrameReader::missing() const {
  if (m_state != State::NeedMore) return 0;
  if (m_header_filled < FRAME_HEADER_SIZE) return FRAME_HEADER_SIZE - m_header_filled;
  return m_length - m_payload.size();
}

std::size_t FrameReader::feed(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  while (m_state == State::NeedMore && used < bytes.size()) {
    const std::size_t take = std::min(missing(), bytes.size() - used);
    const auto piece = bytes.subspan(used, take);
    used += take;
    if (m_header_filled < FRAME_HEADER_SIZE) {
      std::copy(piece.begin(), piece.end(),
                m_header.begin() + static_cast<std::ptrdiff_t>(m_header_filled));
      m_header_filled += take;
      if (m_header_filled == FRAME_HEADER_SIZE) parse_header();
    } else {
      m_payload.insert(m_payload.end(), piece.begin(), piece.end());
      if (m_payload.size() == m_length) m_state = State::Complete;
    }
  }
  return used;
}

void FrameReader::parse_header() {
  const std::span<const std::uint8_t> header(m_header);
  if (!std::equal(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), header.begin())) {
    m_state = State::Invalid;
    m_error = FrameError::BadMagic;
    return;
  }
  m_tag = get_u32(header.subspan(4, 4));
  m_length = get_u32(header.subspan(8, 4));
  if (m_length > MAX_FRAME_PAYLOAD) {
    m_state = State::Invalid;
    m_error = FrameError::TooLong;
    return;
  }
  // Grows with what actually arrives: a header alone reserves nothing.
  if (m_length == 0) m_state = State::Complete;
}

void FrameReader::end_of_stream() {
  if (m_state != State::NeedMore) return;
  m_state = State::Invalid;
  m_error = FrameError::Truncated;
}

Result<FrameReader> parse_frame(std::span<const std::uint8_t> bytes) {
  FrameReader reader;
  const std::size_t used = reader.feed(bytes);
  reader.end_of_stream();
  if (reader.state() == FrameReader::State::Invalid) {
    switch (reader.error()) {
      case FrameError::BadMagic:
        return fail(FrameError::BadMagic, "not a hand-off frame");
      case FrameError::TooLong:
        return fail(FrameError::TooLong, "hand-off payload too long");
      case FrameError::Truncated:
        return fail(FrameError::Truncated, "hand-off frame truncated");
    }
  }
  if (used != bytes.size()) {
    return fail(FrameError::TooLong, "hand-off frame followed by " +
                                         std::to_string(bytes.size() - used) + " more bytes");
  }
  return reader;
}

}  // namespace nerova::instance
