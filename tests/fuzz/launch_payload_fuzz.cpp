// Both launch payload layouts, decoded from any bytes. Input: the payload.
//
// Decoding never fails for the two tags; what it gives is UTF-8, splits at
// every separator, and encodes back to a payload that decodes the same.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "fuzz_check.hpp"
#include "instance/launch_payload.hpp"

namespace {

using namespace nerova::instance;
using nerova::fuzz::check;

bool valid_utf8(const std::string& text) {
  return nerova::utf::is_valid_utf8(text);
}

void check_record(const LaunchRecord& record, char separator) {
  check(valid_utf8(record.working_directory), "the working directory is UTF-8");
  check(record.working_directory.find(separator) == std::string::npos,
        "the working directory holds no separator");
  for (const std::string& argument : record.arguments) {
    check(valid_utf8(argument), "every argument is UTF-8");
    check(argument.find(separator) == std::string::npos, "no argument holds a separator");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = nerova::fuzz::as_bytes(data, size);
  nerova::fuzz::without_exceptions("decode_launch_payload", [&] {
    const auto current = decode_launch_payload(LAUNCH_TAG, payload);
    check(current.has_value(), "the current layout always decodes");
    check_record(*current, '\0');
    check(current->arguments.size() ==
              static_cast<std::size_t>(std::ranges::count(payload, std::uint8_t{0})),
          "one argument per 0x00 byte");
    const auto encoded = encode_launch_payload(current->working_directory, current->arguments);
    check(decode_launch_payload(LAUNCH_TAG, encoded) == current,
          "a decoded launch encodes back to the same launch");

    const auto legacy = decode_launch_payload(LEGACY_LAUNCH_TAG, payload);
    check(legacy.has_value(), "the earlier layout always decodes");
    check_record(*legacy, '|');
    check(legacy->working_directory.find('\0') == std::string::npos,
          "the earlier layout stops at the first 0x00");
    std::string joined = legacy->working_directory;
    for (const std::string& argument : legacy->arguments) joined += "|" + argument;
    const auto again = decode_launch_payload(
        LEGACY_LAUNCH_TAG,
        std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
    check(again == legacy, "an earlier-layout launch joins back to the same launch");

    for (std::uint32_t tag : {0U, 1U, 1541U, 1544U, 0xFFFFFFFFU}) {
      check(!decode_launch_payload(tag, payload).has_value(), "other tags decode to nothing");
    }
  });
  return 0;
}
