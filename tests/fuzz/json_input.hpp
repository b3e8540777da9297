#pragma once
// JSON documents for the targets whose parsers read an nlohmann::json value.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "fuzz_check.hpp"

namespace nerova::fuzz {

// The document the bytes hold, or nothing when they are not JSON (what the
// program does with such a text before any of our parsers sees it).
inline std::optional<nlohmann::json> read_json(const std::uint8_t* data, std::size_t size) {
  nlohmann::json value = nlohmann::json::parse(as_text(data, size), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace nerova::fuzz
