#pragma once
// What a later launch tells the running instance: its working directory and
// its argument vector, in the byte layouts both sides agree on. Two launches
// may be different builds of the program, so the tags and layouts never
// change meaning; a new layout gets a new tag.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nerova::instance {

// The layout every launch sends: fields separated by one 0x00 byte.
inline constexpr std::uint32_t LAUNCH_TAG = 1543;
// The earlier layout, still accepted: text up to the first 0x00, fields
// separated by "|".
inline constexpr std::uint32_t LEGACY_LAUNCH_TAG = 1542;

// A launch as the running instance receives it.
struct LaunchRecord {
  std::vector<std::string> arguments;  // program path first, as launched
  std::string working_directory;       // empty when it could not be read

  friend bool operator==(const LaunchRecord&, const LaunchRecord&) = default;
};

// The working directory, then each argument preceded by 0x00. Input bytes
// that are not UTF-8 are replaced by U+FFFD, one per invalid sequence.
[[nodiscard]] std::vector<std::uint8_t> encode_launch_payload(
    std::string_view working_directory, std::span<const std::string> arguments);

// Nothing for a tag neither layout uses. Never fails otherwise: bytes that
// are not UTF-8 decode to U+FFFD, and an empty payload is an empty record.
[[nodiscard]] std::optional<LaunchRecord> decode_launch_payload(
    std::uint32_t tag, std::span<const std::uint8_t> payload);

}  // namespace nerova::instance
