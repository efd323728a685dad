// The value of one hexadecimal digit, as escapes and percent-encoding spell them.

#ifndef OSTREL_SUPPORT_HEX_DIGIT_H_
#define OSTREL_SUPPORT_HEX_DIGIT_H_

namespace ostrel {

// 0 to 15 for an ASCII hexadecimal digit of either case; -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_HEX_DIGIT_H_
