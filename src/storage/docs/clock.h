// The clock texts of update rows and clock rows: UTC times such as
// "2024-05-01 10:00:00.123" that order correctly as text, and the rule that makes
// each new clock of a document later than its last one.

#ifndef OSTREL_STORAGE_DOCS_CLOCK_H_
#define OSTREL_STORAGE_DOCS_CLOCK_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace ostrel::storage {

// Microseconds reach every four-digit year; finer digits could not change a
// millisecond clock.
using ClockTime = std::chrono::sys_time<std::chrono::microseconds>;

// "YYYY-MM-DD HH:MM:SS.mmm", the fraction cut (never rounded) to milliseconds.
std::string format_clock(ClockTime time);

// Reads "YYYY-MM-DD HH:MM:SS" with an optional "." and one or more fraction digits
// (digits past microseconds are cut). Anything else fails with a short reason.
Result<ClockTime> parse_clock(std::string_view text);

// The latest clock the text form holds: one more millisecond would need a five-digit
// year, and "10000-..." sorts before every earlier clock.
inline constexpr ClockTime kLastClock = std::chrono::sys_days(std::chrono::year(9999) / 12 / 31) +
                                        std::chrono::hours(23) + std::chrono::minutes(59) +
                                        std::chrono::seconds(59) + std::chrono::milliseconds(999);

// The clock of a new update: now, but at least 1 ms after the document's last clock;
// none when that would pass kLastClock.
std::optional<ClockTime> next_clock(std::optional<ClockTime> last, ClockTime now);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_CLOCK_H_
