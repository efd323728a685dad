// Text forms of floating-point numbers: the shortest decimal digits that read back
// as the same double, and the one form in which JSON text carries a double.

#ifndef CRDT_NUMBER_FORMAT_H_
#define CRDT_NUMBER_FORMAT_H_

#include <string>

namespace crdt {

// The shortest significant digits of a finite, non-zero magnitude and the power of
// ten of its first digit: 1234.5 gives {"12345", 3}, 0.001 gives {"1", -3}.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

// REQUIRES: value is finite and not zero. The sign is ignored.
DecimalDigits shortest_digits(double value);

// JSON form of a double: null when not finite, "-" when the sign bit is set, 0.0 for
// zero, plain notation with ".0" on integral values for decimal exponents -5..15,
// otherwise exponent notation with a signed exponent (1e+16, 1.5e-7).
std::string format_json_double(double value);

}  // namespace crdt

#endif  // CRDT_NUMBER_FORMAT_H_
