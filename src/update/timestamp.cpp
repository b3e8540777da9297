#include "update/timestamp.hpp"

namespace nerova::update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `pos`; -1 when any of them is not a digit.
int read_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) {
    return -1;
  }
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 in the proleptic Gregorian calendar (Howard Hinnant's
// days_from_civil), valid for every year we accept.
std::int64_t days_from_civil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void civil_from_days(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

// A leap second is inserted (or would be) at the end of a UTC month; in other
// zones the same instant is shifted by the offset.
bool is_leap_second_instant(const Timestamp& t) {
  const std::int64_t local_minutes =
      days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute;
  const std::int64_t utc_minutes = local_minutes - t.offset_minutes;
  const std::int64_t utc_day = utc_minutes >= 0 ? utc_minutes / 1440 : (utc_minutes - 1439) / 1440;
  if (utc_minutes - utc_day * 1440 != 23 * 60 + 59) {
    return false;
  }
  int year = 0;
  int month = 0;
  int day = 0;
  civil_from_days(utc_day, year, month, day);
  return day == days_in_month(year, month);
}

void append_two(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string_view to_string(TimestampError error) {
  switch (error) {
    case TimestampError::Syntax:
      return "not an RFC 3339 date-time";
    case TimestampError::Month:
      return "month out of range";
    case TimestampError::Day:
      return "day out of range for its month";
    case TimestampError::Hour:
      return "hour out of range";
    case TimestampError::Minute:
      return "minute out of range";
    case TimestampError::Second:
      return "second out of range";
    case TimestampError::LeapSecond:
      return "leap second outside the last minute of a UTC month";
    case TimestampError::Offset:
      return "time offset out of range";
  }
  return "invalid date-time";
}

std::expected<Timestamp, TimestampError> Timestamp::parse(std::string_view text) {
  // Fixed positions: yyyy-mm-ddThh:mm:ss is 19 characters.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::unexpected(TimestampError::Syntax);
  }
  Timestamp t;
  t.year = read_digits(text, 0, 4);
  t.month = read_digits(text, 5, 2);
  t.day = read_digits(text, 8, 2);
  t.hour = read_digits(text, 11, 2);
  t.minute = read_digits(text, 14, 2);
  t.second = read_digits(text, 17, 2);
  if (t.year < 0 || t.month < 0 || t.day < 0 || t.hour < 0 || t.minute < 0 || t.second < 0) {
    return std::unexpected(TimestampError::Syntax);
  }

  std::size_t pos = 19;
  if (text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && is_digit(text[pos])) {
      ++pos;
    }
    if (pos == start) {
      return std::unexpected(TimestampError::Syntax);
    }
    t.fraction = std::string(text.substr(start, pos - start));
  }

  const std::string_view offset = text.substr(pos);
  if (offset == "Z" || offset == "z") {
    t.offset_form = OffsetForm::Utc;
  } else if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
    const int hours = read_digits(offset, 1, 2);
    const int minutes = read_digits(offset, 4, 2);
    if (hours < 0 || minutes < 0) {
      return std::unexpected(TimestampError::Syntax);
    }
    if (hours > 23 || minutes > 59) {
      return std::unexpected(TimestampError::Offset);
    }
    const int total = hours * 60 + minutes;
    t.offset_minutes = offset[0] == '-' ? -total : total;
    t.offset_form = offset[0] == '-' && total == 0 ? OffsetForm::UnknownLocal : OffsetForm::Numeric;
  } else {
    return std::unexpected(TimestampError::Syntax);
  }

  if (t.month < 1 || t.month > 12) {
    return std::unexpected(TimestampError::Month);
  }
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    return std::unexpected(TimestampError::Day);
  }
  if (t.hour > 23) {
    return std::unexpected(TimestampError::Hour);
  }
  if (t.minute > 59) {
    return std::unexpected(TimestampError::Minute);
  }
  if (t.second > 60) {
    return std::unexpected(TimestampError::Second);
  }
  if (t.second == 60 && !is_leap_second_instant(t)) {
    return std::unexpected(TimestampError::LeapSecond);
  }
  return t;
}

std::string Timestamp::to_string() const {
  std::string out;
  out.reserve(30 + fraction.size());
  append_two(out, year / 100);
  append_two(out, year % 100);
  out += '-';
  append_two(out, month);
  out += '-';
  append_two(out, day);
  out += 'T';
  append_two(out, hour);
  out += ':';
  append_two(out, minute);
  out += ':';
  append_two(out, second);
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  if (offset_form == OffsetForm::Utc) {
    out += 'Z';
  } else {
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += offset_minutes < 0 || offset_form == OffsetForm::UnknownLocal ? '-' : '+';
    append_two(out, magnitude / 60);
    out += ':';
    append_two(out, magnitude % 60);
  }
  return out;
}

std::int64_t Timestamp::unix_seconds() const {
  const std::int64_t local =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return local - std::int64_t{offset_minutes} * 60;
}

std::uint32_t Timestamp::nanoseconds() const {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    value = value * 10 + (i < fraction.size() ? static_cast<std::uint32_t>(fraction[i] - '0') : 0U);
  }
  return value;
}

}  // namespace nerova::update
