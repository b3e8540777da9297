#include "update/timestamp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nerova::update {
namespace {

TEST(TimestampParse, AcceptsInternetDateTimes) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
    int offset_minutes;
    OffsetForm form;
  };
  const Case cases[] = {
      {"1985-04-12T23:20:50.52Z", "1985-04-12T23:20:50.52Z", 0, OffsetForm::Utc},
      {"1996-12-19T16:39:57-08:00", "1996-12-19T16:39:57-08:00", -480, OffsetForm::Numeric},
      {"1990-12-31T23:59:60Z", "1990-12-31T23:59:60Z", 0, OffsetForm::Utc},
      {"1990-12-31T15:59:60-08:00", "1990-12-31T15:59:60-08:00", -480, OffsetForm::Numeric},
      {"1937-01-01T12:00:27.87+00:20", "1937-01-01T12:00:27.87+00:20", 20, OffsetForm::Numeric},
      {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z", 0, OffsetForm::Utc},
      {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00+00:00", 0, OffsetForm::Numeric},
      {"2024-05-01T10:00:00-00:00", "2024-05-01T10:00:00-00:00", 0, OffsetForm::UnknownLocal},
      {"2024-05-01T10:00:00.123456789012Z", "2024-05-01T10:00:00.123456789012Z", 0,
       OffsetForm::Utc},
      {"2024-05-01T10:00:00.0Z", "2024-05-01T10:00:00.0Z", 0, OffsetForm::Utc},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 0, OffsetForm::Utc},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", 0, OffsetForm::Utc},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", 0, OffsetForm::Utc},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59", 1439, OffsetForm::Numeric},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.5Z", 0, OffsetForm::Utc},
      {"2017-01-01T05:29:60+05:30", "2017-01-01T05:29:60+05:30", 330, OffsetForm::Numeric},
      {"2015-06-30T23:59:60Z", "2015-06-30T23:59:60Z", 0, OffsetForm::Utc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Timestamp::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    EXPECT_EQ(parsed->to_string(), c.canonical);
    EXPECT_EQ(parsed->offset_minutes, c.offset_minutes);
    EXPECT_EQ(parsed->offset_form, c.form);
    const auto again = Timestamp::parse(parsed->to_string());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *parsed);
  }
}

TEST(TimestampParse, KeepsFieldsAndInstant) {
  const auto parsed = Timestamp::parse("1996-12-19T16:39:57.0123456789-08:00");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->year, 1996);
  EXPECT_EQ(parsed->month, 12);
  EXPECT_EQ(parsed->day, 19);
  EXPECT_EQ(parsed->hour, 16);
  EXPECT_EQ(parsed->minute, 39);
  EXPECT_EQ(parsed->second, 57);
  EXPECT_EQ(parsed->fraction, "0123456789");
  EXPECT_EQ(parsed->nanoseconds(), 12345678U);
  EXPECT_EQ(parsed->unix_seconds(), 851042397);  // 1996-12-20T00:39:57Z

  const auto same_instant = Timestamp::parse("1996-12-20T00:39:57Z");
  ASSERT_TRUE(same_instant.has_value());
  EXPECT_EQ(same_instant->unix_seconds(), parsed->unix_seconds());
  EXPECT_EQ(Timestamp::parse("1970-01-01T00:00:00Z")->unix_seconds(), 0);
  EXPECT_EQ(Timestamp::parse("1969-12-31T23:59:59Z")->unix_seconds(), -1);
}

TEST(TimestampParse, RefusesEverythingElse) {
  struct Case {
    std::string_view text;
    TimestampError error;
  };
  const Case cases[] = {
      {"", TimestampError::Syntax},
      {"2024-05-01", TimestampError::Syntax},
      {"2024-05-01T10:00:00", TimestampError::Syntax},    // offset is required
      {"2024-05-01 10:00:00Z", TimestampError::Syntax},   // only "T" joins date and time
      {"2024-05-01T10:00Z", TimestampError::Syntax},      // seconds are required
      {"2024-05-01T10:00:00.Z", TimestampError::Syntax},  // a fraction needs a digit
      {"2024-05-01T10:00:00,5Z", TimestampError::Syntax},
      {"2024-05-01T10:00:00+0100", TimestampError::Syntax},
      {"2024-05-01T10:00:00+01", TimestampError::Syntax},
      {"2024-05-01T10:00:00+1:00", TimestampError::Syntax},
      {"2024-05-01T10:00:00 Z", TimestampError::Syntax},
      {"2024-05-01T10:00:00ZZ", TimestampError::Syntax},
      {"2024-05-01T10:00:00Z ", TimestampError::Syntax},
      {" 2024-05-01T10:00:00Z", TimestampError::Syntax},
      {"2024-05-01T10:00:00UTC", TimestampError::Syntax},
      {"24-05-01T10:00:00Z", TimestampError::Syntax},
      {"+2024-05-01T10:00:00Z", TimestampError::Syntax},
      {"20240-05-01T10:00:00Z", TimestampError::Syntax},
      {"2024-5-01T10:00:00Z", TimestampError::Syntax},
      {"2024-05-1T10:00:00Z", TimestampError::Syntax},
      {"2024-05-01T1:00:00Z", TimestampError::Syntax},
      {"2024/05/01T10:00:00Z", TimestampError::Syntax},
      {"20240501T100000Z", TimestampError::Syntax},
      {"2024-05-01X10:00:00Z", TimestampError::Syntax},
      {"2024-05-01T10:00:0aZ", TimestampError::Syntax},
      {"2024-05-01T10:00:00+ab:00", TimestampError::Syntax},
      {"2024-05-01T10:00:00\xef\xbc\xba", TimestampError::Syntax},
      {"2024-00-01T10:00:00Z", TimestampError::Month},
      {"2024-13-01T10:00:00Z", TimestampError::Month},
      {"2024-05-00T10:00:00Z", TimestampError::Day},
      {"2024-05-32T10:00:00Z", TimestampError::Day},
      {"2024-04-31T10:00:00Z", TimestampError::Day},
      {"2023-02-29T10:00:00Z", TimestampError::Day},
      {"1900-02-29T10:00:00Z", TimestampError::Day},
      {"2024-02-30T10:00:00Z", TimestampError::Day},
      {"2024-05-01T24:00:00Z", TimestampError::Hour},
      {"2024-05-01T10:60:00Z", TimestampError::Minute},
      {"2024-05-01T10:00:61Z", TimestampError::Second},
      {"2024-05-01T10:00:60Z", TimestampError::LeapSecond},       // not the end of a UTC day
      {"2016-12-30T23:59:60Z", TimestampError::LeapSecond},       // end of a day, not of a month
      {"1990-12-31T23:59:60-08:00", TimestampError::LeapSecond},  // that instant is 07:59:60 UTC
      {"2024-05-01T10:00:00+24:00", TimestampError::Offset},
      {"2024-05-01T10:00:00-00:60", TimestampError::Offset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Timestamp::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
    EXPECT_EQ(parsed.error(), c.error) << to_string(parsed.error());
  }
}

}  // namespace
}  // namespace nerova::update
