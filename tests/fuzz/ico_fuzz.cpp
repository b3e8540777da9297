// parse_ico on any bytes, the entry choice on what it accepted, and the
// one-image file made from an entry. Input: the icon file.
//
// Every accepted entry lies inside the file and has a size of 1 to 256; the
// choice is one of the entries; a one-image file reads back as that entry.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "desktop/ico.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerova::desktop;
  using nerova::fuzz::check;
  const auto file = nerova::fuzz::as_bytes(data, size);
  nerova::fuzz::without_exceptions("parse_ico", [&] {
    const auto entries = parse_ico(file);
    if (!entries) return;
    check(!entries->empty(), "an accepted icon has an image");
    for (const IcoEntry& entry : *entries) {
      check(entry.width >= 1 && entry.width <= 256 && entry.height >= 1 && entry.height <= 256,
            "image sizes are 1 to 256");
      check(!entry.data.empty() && entry.data.data() >= file.data() &&
                entry.data.data() + entry.data.size() <= file.data() + file.size(),
            "an image lies inside the file");
    }
    for (std::uint32_t wanted : {0U, 1U, 16U, 24U, 32U, 48U, 64U, 255U, 256U, 1000U}) {
      const IcoEntry* chosen = choose_ico_entry(*entries, wanted);
      check(chosen != nullptr && chosen >= entries->data() &&
                chosen < entries->data() + entries->size(),
            "the choice is one of the entries");
    }
    check(choose_ico_entry({}, 32) == nullptr, "no entries, no choice");

    const IcoEntry& first = entries->front();
    const std::vector<std::uint8_t> single = single_entry_ico(first);
    const auto again = parse_ico(single);
    check(again && again->size() == 1, "a one-image file reads back");
    const IcoEntry& copy = again->front();
    check(copy.width == first.width && copy.height == first.height &&
              copy.bit_count == first.bit_count && copy.format == first.format &&
              std::ranges::equal(copy.data, first.data),
          "a one-image file holds the same image");
  });
  return 0;
}
