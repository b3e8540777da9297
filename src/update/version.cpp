#include "update/version.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

namespace nerova::update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, is_digit);
}

// Digits only, checked by the caller; nullopt when the value does not fit.
std::optional<std::uint64_t> to_number(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::expected<std::uint64_t, VersionError> parse_core_number(std::string_view text) {
  if (text.empty() || !all_digits(text)) {
    return std::unexpected(VersionError::InvalidCore);
  }
  if (text.size() > 1 && text.front() == '0') {
    return std::unexpected(VersionError::LeadingZero);
  }
  const auto value = to_number(text);
  if (!value) {
    return std::unexpected(VersionError::Overflow);
  }
  return *value;
}

template <class Visit>
bool for_each_dot_part(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!visit(part)) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

std::expected<std::vector<Identifier>, VersionError> parse_pre_release(std::string_view text) {
  std::vector<Identifier> out;
  VersionError error = VersionError::InvalidPreRelease;
  const bool ok = for_each_dot_part(text, [&](std::string_view part) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) {
      error = VersionError::InvalidPreRelease;
      return false;
    }
    if (!all_digits(part)) {
      out.emplace_back(std::string(part));
      return true;
    }
    if (part.size() > 1 && part.front() == '0') {
      error = VersionError::LeadingZero;
      return false;
    }
    const auto value = to_number(part);
    if (!value) {
      error = VersionError::Overflow;
      return false;
    }
    out.emplace_back(*value);
    return true;
  });
  if (!ok) {
    return std::unexpected(error);
  }
  return out;
}

// Build metadata may hold digit runs with leading zeros or of any length
// ("+001", a long build counter). Only a digit run that reads back as the same
// text becomes a number; every other identifier stays text, so the canonical
// text round-trips and "+007" never equals "+7".
std::expected<std::vector<Identifier>, VersionError> parse_build(std::string_view text) {
  std::vector<Identifier> out;
  const bool ok = for_each_dot_part(text, [&](std::string_view part) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) {
      return false;
    }
    const bool canonical_number = all_digits(part) && (part.size() == 1 || part.front() != '0');
    const auto value = canonical_number ? to_number(part) : std::nullopt;
    if (value) {
      out.emplace_back(*value);
    } else {
      out.emplace_back(std::string(part));
    }
    return true;
  });
  if (!ok) {
    return std::unexpected(VersionError::InvalidBuild);
  }
  return out;
}

std::strong_ordering compare(const Identifier& a, const Identifier& b) {
  const auto* a_number = std::get_if<std::uint64_t>(&a);
  const auto* b_number = std::get_if<std::uint64_t>(&b);
  if (a_number && b_number) {
    return *a_number <=> *b_number;
  }
  if (a_number || b_number) {
    // Numeric identifiers always sort below alphanumeric ones.
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  const int order = std::get<std::string>(a).compare(std::get<std::string>(b));
  return order <=> 0;
}

std::strong_ordering compare(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare(a[i], b[i]); order != 0) {
      return order;
    }
  }
  return a.size() <=> b.size();
}

void append_identifiers(std::string& out, char lead, const std::vector<Identifier>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += i == 0 ? lead : '.';
    if (const auto* number = std::get_if<std::uint64_t>(&list[i])) {
      out += std::to_string(*number);
    } else {
      out += std::get<std::string>(list[i]);
    }
  }
}

}  // namespace

std::string_view to_string(VersionError error) {
  switch (error) {
    case VersionError::Empty:
      return "the version is empty";
    case VersionError::InvalidCore:
      return "the version must start with three dot-separated numbers";
    case VersionError::LeadingZero:
      return "a numeric version part has a leading zero";
    case VersionError::InvalidPreRelease:
      return "the pre-release part is not a list of valid identifiers";
    case VersionError::InvalidBuild:
      return "the build metadata is not a list of valid identifiers";
    case VersionError::Overflow:
      return "a numeric version part is too large";
  }
  return "invalid version";
}

std::expected<Version, VersionError> Version::parse(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(VersionError::Empty);
  }
  Version version;
  std::string_view rest = text;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_build(rest.substr(plus + 1));
    if (!build) {
      return std::unexpected(build.error());
    }
    version.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // The core holds no hyphen, so the first one starts the pre-release part,
  // which may itself contain hyphens.
  if (const std::size_t hyphen = rest.find('-'); hyphen != std::string_view::npos) {
    auto pre = parse_pre_release(rest.substr(hyphen + 1));
    if (!pre) {
      return std::unexpected(pre.error());
    }
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, hyphen);
  }
  std::uint64_t* const targets[] = {&version.major, &version.minor, &version.patch};
  std::size_t index = 0;
  VersionError error = VersionError::InvalidCore;
  const bool ok = for_each_dot_part(rest, [&](std::string_view part) {
    if (index == 3) {
      error = VersionError::InvalidCore;
      return false;
    }
    const auto number = parse_core_number(part);
    if (!number) {
      error = number.error();
      return false;
    }
    *targets[index++] = *number;
    return true;
  });
  if (!ok || index != 3) {
    return std::unexpected(ok ? VersionError::InvalidCore : error);
  }
  return version;
}

std::expected<Version, VersionError> Version::parse_lenient(std::string_view text) {
  const std::size_t start = text.find_first_not_of('v');
  return parse(start == std::string_view::npos ? std::string_view{} : text.substr(start));
}

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  append_identifiers(out, '-', pre_release);
  append_identifiers(out, '+', build);
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto order =
          std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  // A release sorts above any of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto order = compare(a.pre_release, b.pre_release); order != 0) {
    return order;
  }
  // Our own tie-breaker: a build that carries metadata sorts above the bare one,
  // so a re-published build of the same version still reaches users.
  return compare(a.build, b.build);
}

bool operator==(const Version& a, const Version& b) {
  return (a <=> b) == 0;
}

bool is_update(const Version& running, const Version& offered, Downgrades rule) {
  return rule == Downgrades::Allow ? offered != running : offered > running;
}

}  // namespace nerova::update
