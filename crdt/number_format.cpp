/*
 * Turns doubles into the decimal text that JSON carries. shortest_digits strips the point and the
 * exponent out of std::to_chars' shortest scientific form, and format_json_double places those
 * digits in plain or exponent notation.
 */
#include "crdt/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace crdt {

DecimalDigits shortest_digits(double value) {
  // Scientific to_chars without a precision gives the shortest round-trip digits
  // in the form d[.ddd]e±XX.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;
  DecimalDigits out;
  const char* p = buf;
  while (p < end && *p != 'e') {
    if (*p != '.') out.digits.push_back(*p);
    ++p;
  }
  if (p < end) {
    const char* q = p + 1;
    // from_chars does not accept a leading '+', so it is skipped.
    if (q < end && *q == '+') ++q;
    std::from_chars(q, end, out.exponent);
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string format_json_double(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";

  const DecimalDigits d = shortest_digits(value);
  const int e = d.exponent;
  const int n = static_cast<int>(d.digits.size());
  // Plain notation: 0.001 (digits "1", e = -3) gives "0." plus two zeros, so "0.001". 1200 (digits
  // "12", e = 3) pads to "1200.0". 1234.5 splits "12345" after e + 1 = 4 digits into "1234.5".
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-e - 1), '0');
      out += d.digits;
    } else if (n <= e + 1) {
      out += d.digits;
      out.append(static_cast<size_t>(e + 1 - n), '0');
      out += ".0";
    } else {
      out.append(d.digits, 0, static_cast<size_t>(e + 1));
      out += '.';
      out.append(d.digits, static_cast<size_t>(e + 1));
    }
    return out;
  }
  out += d.digits[0];
  if (n > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += e < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(e));
  return out;
}

}  // namespace crdt
