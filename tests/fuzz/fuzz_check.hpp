#pragma once
// What every fuzz target shares: turning the fuzzer's bytes into text, and
// stopping with a readable message when an invariant breaks, so that the
// crash report names the broken rule and not only the abort.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace nerova::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> as_bytes(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

[[noreturn]] inline void broken(std::string_view rule, std::string_view detail = {}) {
  std::fprintf(stderr, "\n*** invariant broken: %.*s\n", static_cast<int>(rule.size()),
               rule.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "*** %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool holds, std::string_view rule, std::string_view detail = {}) {
  if (!holds) broken(rule, detail);
}

// The parsers report failure as values; an exception leaving one is a fault
// of its own, reported with its message.
template <class F>
void without_exceptions(std::string_view what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    broken(std::string(what) + " threw", e.what());
  } catch (...) {
    broken(std::string(what) + " threw a non-standard exception");
  }
}

// Splits `text` at `separator`; the fields never contain it.
template <class Out>
void split(std::string_view text, char separator, Out& out) {
  for (;;) {
    const auto at = text.find(separator);
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

}  // namespace nerova::fuzz
