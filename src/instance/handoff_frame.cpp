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

constexpr std::size_t FIELD_HEADER_SIZE = 8;

}  // namespace

bool valid_activation_token(std::string_view token) {
  return !token.empty() && token.size() <= MAX_ACTIVATION_TOKEN &&
         std::ranges::all_of(token, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::vector<std::uint8_t> encode_frame(std::uint32_t tag, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(FRAME_MAGIC.begin(), FRAME_MAGIC.end());
  out.reserve(FRAME_HEADER_SIZE + payload.size());
  put_u32(out, tag);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> encode_frame(std::uint32_t tag, std::span<const std::uint8_t> payload,
                                       const FrameExtension& extension) {
  std::vector<std::uint8_t> out = encode_frame(tag, payload);
  if (!valid_activation_token(extension.activation_token)) return out;
  const std::string& token = extension.activation_token;
  out.insert(out.end(), EXTENSION_MAGIC.begin(), EXTENSION_MAGIC.end());
  put_u32(out, static_cast<std::uint32_t>(FIELD_HEADER_SIZE + token.size()));
  put_u32(out, ACTIVATION_TOKEN_FIELD);
  put_u32(out, static_cast<std::uint32_t>(token.size()));
  out.insert(out.end(), token.begin(), token.end());
  return out;
}

bool FrameReader::open_for_extension() const {
  return m_state == State::Complete && m_part == Part::ExtensionHeader && m_extension_bytes.empty();
}

std::size_t FrameReader::missing() const {
  switch (m_part) {
    case Part::Header:
      return m_state == State::NeedMore ? FRAME_HEADER_SIZE - m_header_filled : 0;
    case Part::Payload:
      return m_length - m_payload.size();
    case Part::ExtensionHeader:
      return EXTENSION_HEADER_SIZE - m_extension_bytes.size();
    case Part::ExtensionBody:
      return EXTENSION_HEADER_SIZE + m_extension_length - m_extension_bytes.size();
    case Part::Done:
      return 0;
  }
  return 0;
}

std::size_t FrameReader::feed(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  while (m_state != State::Invalid && m_part != Part::Done && used < bytes.size()) {
    const std::size_t take = std::min(missing(), bytes.size() - used);
    const auto piece = bytes.subspan(used, take);
    used += take;
    switch (m_part) {
      case Part::Header:
        std::copy(piece.begin(), piece.end(),
                  m_header.begin() + static_cast<std::ptrdiff_t>(m_header_filled));
        m_header_filled += take;
        if (m_header_filled == FRAME_HEADER_SIZE) parse_header();
        break;
      case Part::Payload:
        m_payload.insert(m_payload.end(), piece.begin(), piece.end());
        if (m_payload.size() == m_length) {
          m_state = State::Complete;
          m_part = Part::ExtensionHeader;
        }
        break;
      case Part::ExtensionHeader:
        // The frame stays deliverable whatever follows; only a begun
        // extension is waited for.
        m_state = State::NeedMore;
        m_extension_bytes.insert(m_extension_bytes.end(), piece.begin(), piece.end());
        if (m_extension_bytes.size() == EXTENSION_HEADER_SIZE) parse_extension_header();
        break;
      case Part::ExtensionBody:
        m_extension_bytes.insert(m_extension_bytes.end(), piece.begin(), piece.end());
        if (missing() == 0) parse_extension_body();
        break;
      case Part::Done:
        break;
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
  m_part = Part::Payload;
  if (m_length == 0) {
    m_state = State::Complete;
    m_part = Part::ExtensionHeader;
  }
}

void FrameReader::parse_extension_header() {
  const std::span<const std::uint8_t> header(m_extension_bytes);
  m_extension_length = get_u32(header.subspan(4, 4));
  if (!std::equal(EXTENSION_MAGIC.begin(), EXTENSION_MAGIC.end(), header.begin()) ||
      m_extension_length > MAX_EXTENSION) {
    // Not ours to read: the frame goes without it.
    m_state = State::Complete;
    m_part = Part::Done;
    return;
  }
  m_part = Part::ExtensionBody;
  if (m_extension_length == 0) parse_extension_body();
}

void FrameReader::parse_extension_body() {
  std::span<const std::uint8_t> fields =
      std::span(m_extension_bytes).subspan(EXTENSION_HEADER_SIZE);
  while (fields.size() >= FIELD_HEADER_SIZE) {
    const std::uint32_t id = get_u32(fields.first(4));
    const std::uint32_t length = get_u32(fields.subspan(4, 4));
    fields = fields.subspan(FIELD_HEADER_SIZE);
    if (length > fields.size()) break;
    const std::string_view value(reinterpret_cast<const char*>(fields.data()), length);
    if (id == ACTIVATION_TOKEN_FIELD && valid_activation_token(value)) {
      m_extension.activation_token = value;
    }
    fields = fields.subspan(length);
  }
  m_state = State::Complete;
  m_part = Part::Done;
}

void FrameReader::end_of_stream() {
  if (m_state != State::NeedMore) {
    if (m_state == State::Complete) m_part = Part::Done;
    return;
  }
  if (m_part == Part::ExtensionHeader || m_part == Part::ExtensionBody) {
    // A frame that arrived whole is delivered; a cut extension is not read.
    m_state = State::Complete;
    m_part = Part::Done;
    return;
  }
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
