/*
 * Tests the clock text format and the choice of clock for a new write. format_clock writes UTC as
 * year-month-day hour:minute:second with exactly three fraction digits. parse_clock accepts that
 * shape with an optional fraction of any length and refuses every other shape. next_clock returns
 * now when the last clock is earlier than now, and otherwise the last clock cut to milliseconds
 * plus one. It returns nullopt once the result would pass kLastClock.
 */
#include "storage/docs/clock.h"

#include <gtest/gtest.h>

namespace ostrel::storage {
namespace {

using namespace std::chrono;

// A parse failure is reported here and falls back to the epoch, so the caller's comparison still
// runs.
ClockTime at(const char* text) {
  auto parsed = parse_clock(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(ClockTime{});
}

TEST(Clock, FormatsUtcWithThreeFractionDigitsCutNotRounded) {
  // 123999 microseconds prints as .123, because the fraction is cut, never rounded up to .124.
  const ClockTime time = sys_days(year(2024) / 5 / 1) + hours(10) + minutes(2) + seconds(3) + microseconds(123999);
  EXPECT_EQ(format_clock(time), "2024-05-01 10:02:03.123");
  EXPECT_EQ(format_clock(ClockTime{}), "1970-01-01 00:00:00.000");
  // Years below 1000 are zero-padded to four digits.
  EXPECT_EQ(format_clock(sys_days(year(999) / 12 / 31) + hours(23)), "0999-12-31 23:00:00.000");
  EXPECT_EQ(format_clock(sys_days(year(9999) / 12 / 31) + hours(23)), "9999-12-31 23:00:00.000");
  // A time before the epoch is also cut rather than rounded: .0019 prints as .001.
  EXPECT_EQ(format_clock(at("1960-06-30 12:00:00.0019")), "1960-06-30 12:00:00.001");
}

TEST(Clock, ParsesWithOrWithoutAFraction) {
  const ClockTime base = sys_days(year(2024) / 5 / 1) + hours(10);
  EXPECT_EQ(at("2024-05-01 10:00:00"), base);
  EXPECT_EQ(at("2024-05-01 10:00:00.5"), base + milliseconds(500));
  EXPECT_EQ(at("2024-05-01 10:00:00.123456"), base + microseconds(123456));
  // A ten-digit fraction parses to the same value as its first six digits.
  EXPECT_EQ(at("2024-05-01 10:00:00.1234567891"), base + microseconds(123456));
  EXPECT_EQ(at("2024-02-29 23:59:59"), sys_days(year(2024) / 2 / 29) + hours(23) + minutes(59) + seconds(59));
}

TEST(Clock, RefusesOtherShapes) {
  // Each text breaks the accepted shape in one way: a missing or extra part, a T or Z, a short
  // field, a field out of range, a leap day in a non-leap year, a sign, or a trailing space.
  for (const char* text : {"", "2024-05-01", "2024-05-01T10:00:00Z", "2024-05-01 10:00:00Z", "2024-05-01 10:00:00.",
                           "2024-05-01 10:00:00.12x", "2024-5-01 10:00:00", "24-05-01 10:00:00",
                           "2024-13-01 10:00:00", "2023-02-29 10:00:00", "2024-05-01 24:00:00",
                           "2024-05-01 10:60:00", "2024-05-01 10:00:60", "+024-05-01 10:00:00",
                           "2024-05-01 10:00:00 "}) {
    EXPECT_FALSE(parse_clock(text)) << text;
  }
}

TEST(Clock, NextClockIsNowOrOneMillisecondAfterTheLast) {
  const ClockTime now = at("2024-05-01 10:00:00.500");
  EXPECT_EQ(next_clock(std::nullopt, now), now);
  EXPECT_EQ(next_clock(at("2024-05-01 09:00:00"), now), now);
  EXPECT_EQ(format_clock(next_clock(at("2024-05-01 10:00:00.499"), now).value()), "2024-05-01 10:00:00.500");
  EXPECT_EQ(format_clock(next_clock(now, now).value()), "2024-05-01 10:00:00.501");
  EXPECT_EQ(format_clock(next_clock(at("2024-05-01 11:00:00"), now).value()), "2024-05-01 11:00:00.001");
  // .123456 is cut to .123 before the millisecond is added, giving .124.
  EXPECT_EQ(format_clock(next_clock(at("2024-05-01 11:00:00.123456"), now).value()), "2024-05-01 11:00:00.124");
  EXPECT_EQ(format_clock(next_clock(at("2024-12-31 23:59:59.9995"), now).value()), "2025-01-01 00:00:00.000");
}

TEST(Clock, NextClockStopsAtTheLastMillisecondOfYear9999) {
  const ClockTime now = at("2024-05-01 10:00:00.500");
  EXPECT_EQ(format_clock(kLastClock), "9999-12-31 23:59:59.999");
  EXPECT_EQ(format_clock(next_clock(at("9999-12-31 23:59:59.998"), now).value()), "9999-12-31 23:59:59.999");
  // The sub-millisecond digits are cut first, so .998999 still yields the last millisecond.
  EXPECT_EQ(format_clock(next_clock(at("9999-12-31 23:59:59.998999"), now).value()), "9999-12-31 23:59:59.999");
  EXPECT_EQ(next_clock(at("9999-12-31 23:59:59.999"), now), std::nullopt);
  EXPECT_EQ(next_clock(at("9999-12-31 23:59:59.999999"), now), std::nullopt);
  // With no last clock, now itself is returned up to kLastClock, and one millisecond past it is
  // refused.
  EXPECT_EQ(next_clock(std::nullopt, kLastClock), kLastClock);
  EXPECT_EQ(next_clock(std::nullopt, kLastClock + std::chrono::milliseconds(1)), std::nullopt);
}

}  // namespace
}  // namespace ostrel::storage
