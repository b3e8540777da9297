#include "update/helper_frame.hpp"

#include <algorithm>

namespace nerova::update {

namespace {

void put_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

std::uint64_t get_u64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

std::string_view to_string(HelperFrameError error) {
  switch (error) {
    case HelperFrameError::Magic:
      return "the input is not an update hand-off";
    case HelperFrameError::Empty:
      return "the hand-off lacks the version, the signature or the package";
    case HelperFrameError::TooLarge:
      return "a field of the hand-off is larger than allowed";
  }
  return "malformed hand-off";
}

HelperHeader helper_frame_header(const HelperLengths& lengths) {
  HelperHeader header{};
  std::copy(HELPER_FRAME_MAGIC.begin(), HELPER_FRAME_MAGIC.end(), header.begin());
  std::uint8_t* field = header.data() + HELPER_FRAME_MAGIC.size();
  put_u64(field, lengths.version);
  put_u64(field + 8, lengths.signature);
  put_u64(field + 16, lengths.package);
  return header;
}

std::expected<HelperLengths, HelperFrameError> parse_helper_frame_header(
    std::span<const std::uint8_t, HELPER_HEADER_BYTES> header) {
  if (!std::equal(HELPER_FRAME_MAGIC.begin(), HELPER_FRAME_MAGIC.end(), header.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::unexpected(HelperFrameError::Magic);
  }
  const std::uint8_t* field = header.data() + HELPER_FRAME_MAGIC.size();
  const HelperLengths lengths{get_u64(field), get_u64(field + 8), get_u64(field + 16)};
  if (lengths.version == 0 || lengths.signature == 0 || lengths.package == 0) {
    return std::unexpected(HelperFrameError::Empty);
  }
  if (lengths.version > MAX_HELPER_VERSION_BYTES ||
      lengths.signature > MAX_HELPER_SIGNATURE_BYTES ||
      lengths.package > MAX_HELPER_PACKAGE_BYTES) {
    return std::unexpected(HelperFrameError::TooLarge);
  }
  return lengths;
}

}  // namespace nerova::update
