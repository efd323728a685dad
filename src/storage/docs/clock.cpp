/*
 * Formats ClockTime as fixed-width UTC text, parses that text back with strict position checks,
 * and chooses a document's next clock. next_clock's kLastClock bound keeps formatted years to four
 * digits.
 */
#include "storage/docs/clock.h"

#include <cstdio>

namespace ostrel::storage {
namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `at`.
std::optional<int> read_digits(std::string_view text, size_t at, size_t width) {
  // A field that runs past the end of text fails rather than reading beyond it.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string format_clock(ClockTime time) {
  const auto day = floor<days>(time);
  const year_month_day date(day);
  // Time since midnight is cut to milliseconds; for example, 12:34:56.789999 gives seconds 56 and
  // subseconds 789.
  const hh_mm_ss<milliseconds> clock(floor<milliseconds>(time - day));
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02lld.%03lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

Result<ClockTime> parse_clock(std::string_view text) {
  // Layout: YYYY-MM-DD HH:MM:SS, separators at fixed places.
  static constexpr std::string_view kSeparators = "--  ::";
  static constexpr size_t kSeparatorAt[] = {4, 7, 10, 10, 13, 16};
  if (text.size() < 19) return fail("premature end of input");
  for (size_t i = 0; i < kSeparators.size(); ++i) {
    if (text[kSeparatorAt[i]] != kSeparators[i]) return fail("input contains invalid characters");
  }
  const auto y = read_digits(text, 0, 4);
  const auto mo = read_digits(text, 5, 2);
  const auto d = read_digits(text, 8, 2);
  const auto h = read_digits(text, 11, 2);
  const auto mi = read_digits(text, 14, 2);
  const auto s = read_digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return fail("input contains invalid characters");
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // date.ok() rejects days past the month's end, such as 2023-02-29, and a seconds value of 60 is
  // refused.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return fail("input is out of range");
  microseconds fraction{0};
  size_t at = 19;
  if (at < text.size()) {
    if (text[at] != '.') return fail("trailing input");
    ++at;
    if (at == text.size() || !is_digit(text[at])) return fail("input contains invalid characters");
    // The first fraction digit is worth 100000 µs and each later digit a tenth of the one before;
    // ".25" gives 250000 µs. Past the sixth digit the scale is 0, so extra digits are read but add
    // nothing.
    long long scale = 100000;
    for (; at < text.size() && is_digit(text[at]); ++at) {
      fraction += microseconds((text[at] - '0') * scale);
      scale /= 10;
    }
    if (at < text.size()) return fail("trailing input");
  }
  return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + fraction;
}

std::optional<ClockTime> next_clock(std::optional<ClockTime> last, ClockTime now) {
  // For example, last 10:00:00.500 and now 10:00:00.200 give 10:00:00.501; with no last clock, now
  // is used as is.
  const ClockTime next = last ? std::max(now, *last + milliseconds(1)) : now;
  // The comparison is made after flooring, so microseconds inside the final millisecond still
  // pass.
  if (floor<milliseconds>(next) > kLastClock) return std::nullopt;
  return next;
}

}  // namespace ostrel::storage
