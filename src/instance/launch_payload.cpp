#include "instance/launch_payload.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace nerova::instance {

namespace {

// Splits after decoding, so a separator byte inside an invalid sequence can
// never be swallowed by it: both separators are ASCII and UTF-8 decoding
// always ends an invalid sequence before an ASCII byte.
LaunchRecord split_fields(std::span<const std::uint8_t> bytes, char separator) {
  const std::string text = utf::sanitize_utf8(bytes);
  LaunchRecord record;
  std::size_t start = 0;
  std::size_t end = text.find(separator);
  record.working_directory = text.substr(0, end);
  while (end != std::string::npos) {
    start = end + 1;
    end = text.find(separator, start);
    record.arguments.push_back(text.substr(start, end == std::string::npos ? end : end - start));
  }
  return record;
}

void append(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> encode_launch_payload(std::string_view working_directory,
                                                std::span<const std::string> arguments) {
  std::vector<std::uint8_t> out;
  append(out, utf::sanitize_utf8(working_directory));
  for (const std::string& argument : arguments) {
    out.push_back(0x00);
    append(out, utf::sanitize_utf8(argument));
  }
  return out;
}

std::optional<LaunchRecord> decode_launch_payload(std::uint32_t tag,
                                                  std::span<const std::uint8_t> payload) {
  switch (tag) {
    case LAUNCH_TAG:
      return split_fields(payload, '\0');
    case LEGACY_LAUNCH_TAG: {
      const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0x00});
      return split_fields(payload.first(static_cast<std::size_t>(end - payload.begin())), '|');
    }
    default:
      return std::nullopt;
  }
}

}  // namespace nerova::instance
