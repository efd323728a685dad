/*
 * Implements RFC 3492 encoding and decoding with 64-bit arithmetic, refusing any delta, index or
 * weight that passes 32 bits instead of letting it wrap. The encoder writes the ASCII code points
 * and a delimiter. It then writes a variable-length base-36 number for each larger code point,
 * taking those code points in ascending order. The decoder reverses this, inserting each decoded
 * code point at its position. Both recompute the bias through adapt after every code point.
 */
#include "canvas/punycode.h"

#include <cstdint>

namespace ostrel::canvas {
namespace {

constexpr uint64_t kBase = 36;
constexpr uint64_t kTMin = 1;
constexpr uint64_t kTMax = 26;
constexpr uint64_t kSkew = 38;
constexpr uint64_t kDamp = 700;
constexpr uint64_t kInitialBias = 72;
constexpr uint64_t kInitialN = 0x80;
constexpr uint64_t kLimit = 0xFFFFFFFF;  // counts are 32-bit, as every other implementation keeps them
constexpr char kDelimiter = '-';

uint64_t threshold(uint64_t k, uint64_t bias) {
  // Clamps k minus bias into 1..26. With the initial bias 72, k 36 gives 1, k 90 gives 18 and k
  // 108 gives 26.
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

uint64_t adapt(uint64_t delta, uint64_t points, bool first) {
  // The first adaptation damps by 700 and later ones by 2. Adding delta/points then scales the
  // result for the number of code points so far.
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<uint64_t> decode_digit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  for (const char32_t c : label) {
    if (c < kInitialN) out.push_back(static_cast<char>(c));
  }
  const uint64_t basic = out.size();
  // The delimiter is written only when there are basic code points, so an all-non-ASCII label
  // starts directly with digits.
  if (basic > 0) out.push_back(kDelimiter);
  uint64_t handled = basic;
  uint64_t n = kInitialN;
  uint64_t bias = kInitialBias;
  uint64_t delta = 0;
  while (handled < label.size()) {
    uint64_t next = kLimit;
    for (const char32_t c : label) {
      if (c >= n && c < next) next = c;
    }
    // Skips every state between n and the next code point to encode. Each code point value
    // accounts for handled+1 insertion positions.
    delta += (next - n) * (handled + 1);
    if (delta > kLimit) return std::nullopt;
    n = next;
    for (const char32_t c : label) {
      // Each smaller code point passed moves the insertion position on by one.
      if (c < n && ++delta > kLimit) return std::nullopt;
      if (c != n) continue;
      uint64_t q = delta;
      for (uint64_t k = kBase;; k += kBase) {
        const uint64_t t = threshold(k, bias);
        if (q < t) break;
        // Each digit carries t plus a remainder. The first digit that falls below its threshold
        // ends the number.
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view ascii) {
  // The basic code points are those before the last delimiter; a delimiter in front is a digit.
  const size_t delimiter = ascii.rfind(kDelimiter);
  const size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  std::u32string out;
  for (size_t p = 0; p < basic; ++p) {
    const auto c = static_cast<uint8_t>(ascii[p]);
    if (c >= kInitialN) return std::nullopt;
    out.push_back(c);
  }
  uint64_t n = kInitialN;
  uint64_t bias = kInitialBias;
  uint64_t i = 0;
  for (size_t p = basic > 0 ? basic + 1 : 0; p < ascii.size();) {
    const uint64_t old_i = i;
    uint64_t weight = 1;
    for (uint64_t k = kBase;; k += kBase) {
      // A number that runs out before reaching a digit below its threshold is malformed.
      if (p == ascii.size()) return std::nullopt;
      const auto digit = decode_digit(ascii[p++]);
      if (!digit) return std::nullopt;
      i += *digit * weight;
      if (i > kLimit) return std::nullopt;
      const uint64_t t = threshold(k, bias);
      if (*digit < t) break;
      weight *= kBase - t;
      if (weight > kLimit) return std::nullopt;
    }
    const uint64_t points = out.size() + 1;
    bias = adapt(i - old_i, points, old_i == 0);
    // i counts over all insertion positions of all code points: i/points is how far n moves and
    // the remainder is the position. For example, with two code points decoded, i 7 gives points
    // 3, n plus 2 and position 1.
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace ostrel::canvas
