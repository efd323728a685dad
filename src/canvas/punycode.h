// Punycode (RFC 3492): the ASCII form of a domain label's code points and back, without
// the "xn--" prefix. Our own, because ICU's refuses labels past 1000 code points to encode
// or 2000 characters to decode, and web URLs set no such limit.

#ifndef OSTREL_CANVAS_PUNYCODE_H_
#define OSTREL_CANVAS_PUNYCODE_H_

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::canvas {

// The Punycode of `label`, its ASCII code points first and kept as they are; none when a
// count passes 32 bits.
std::optional<std::string> punycode_encode(std::u32string_view label);

// The code points that `ascii` encodes; digits in either case. None when it is not well
// formed, a count passes 32 bits, or a code point is not a Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view ascii);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_PUNYCODE_H_
