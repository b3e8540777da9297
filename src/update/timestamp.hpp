#pragma once
// Internet date-times (RFC 3339 `date-time`), as release manifests carry them.
// Parsing is strict: the date and time are joined by "T" (or "t") only, the
// offset is "Z", "z" or a signed hh:mm; other ISO 8601 forms are refused so a
// manifest's publication date is either unambiguous or unusable.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nerova::update {

enum class TimestampError {
  Syntax,      // not the shape yyyy-mm-ddThh:mm:ss[.frac](Z|+hh:mm|-hh:mm)
  Month,       // month outside 01-12
  Day,         // day outside the month (leap years counted)
  Hour,        // hour outside 00-23
  Minute,      // minute outside 00-59
  Second,      // second outside 00-60
  LeapSecond,  // second 60 anywhere but the last minute of a UTC month
  Offset,      // offset hour outside 00-23 or minute outside 00-59
};

[[nodiscard]] std::string_view to_string(TimestampError error);

enum class OffsetForm {
  Utc,           // written "Z" or "z"
  Numeric,       // written +hh:mm or -hh:mm with a known offset
  UnknownLocal,  // written "-00:00": UTC time, local offset unknown
};

struct Timestamp {
  int year = 0;  // 0000-9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;          // 60 only for a leap second
  std::string fraction;    // digits after the decimal point, as written; may be empty
  int offset_minutes = 0;  // local time minus UTC
  OffsetForm offset_form = OffsetForm::Utc;

  [[nodiscard]] static std::expected<Timestamp, TimestampError> parse(std::string_view text);

  // Canonical text: upper-case "T" and "Z", fraction digits kept as written.
  [[nodiscard]] std::string to_string() const;

  // Seconds since 1970-01-01T00:00:00Z, fraction dropped; a leap second counts
  // as the first second of the following minute.
  [[nodiscard]] std::int64_t unix_seconds() const;

  // Nanoseconds of the fraction, truncated to nine digits.
  [[nodiscard]] std::uint32_t nanoseconds() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

}  // namespace nerova::update
