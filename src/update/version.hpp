#pragma once
// Semantic versions (SemVer 2.0.0) with the ordering our updater uses: SemVer
// precedence, then build metadata as a final tie-breaker.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nerova::update {

enum class VersionError {
  Empty,
  InvalidCore,
  LeadingZero,
  InvalidPreRelease,
  InvalidBuild,
  Overflow
};

[[nodiscard]] std::string_view to_string(VersionError error);

// A pre-release or build identifier: numeric ones compare by value and sort
// below text. In build metadata only a digit run without leading zeros that
// fits 64 bits is numeric; "007" or a longer run stays text (still valid).
using Identifier = std::variant<std::uint64_t, std::string>;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre_release;
  std::vector<Identifier> build;

  // Strict SemVer 2.0.0 text; no leading "v".
  [[nodiscard]] static std::expected<Version, VersionError> parse(std::string_view text);
  // Removes every leading lower-case "v" first (not "V").
  [[nodiscard]] static std::expected<Version, VersionError> parse_lenient(std::string_view text);

  // Canonical text: major.minor.patch[-pre][+build].
  [[nodiscard]] std::string to_string() const;

  // SemVer precedence, build metadata compared last.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b);
};

enum class Downgrades { Refuse, Allow };

// Whether a release at `offered` counts as an update for `running`.
[[nodiscard]] bool is_update(const Version& running, const Version& offered, Downgrades rule);

}  // namespace nerova::update
