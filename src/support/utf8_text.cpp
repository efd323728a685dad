#include "support/utf8_text.h"

#include <cstdint>

namespace ostrel {
namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the sequence led by `lead`, 0 when no sequence starts with it.
size_t sequence_width(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the byte after `lead`; it excludes overlong forms,
// surrogates and values above U+10FFFF.
bool second_byte_fits(uint8_t lead, uint8_t b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
  }
}

// Checks the sequence starting at `at`: none when it is valid (its length goes to
// `width`), else where and how it breaks.
std::optional<Utf8Error> check_sequence(std::string_view s, size_t at, size_t& width) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at);
  width = sequence_width(lead);
  if (width == 0) return Utf8Error{at, 1};
  for (size_t k = 1; k < width; ++k) {
    if (at + k >= s.size()) return Utf8Error{at, std::nullopt};
    const bool fits = k == 1 ? second_byte_fits(lead, byte(at + k)) : is_continuation(byte(at + k));
    if (!fits) return Utf8Error{at, k};
  }
  return std::nullopt;
}

}  // namespace

std::string Utf8Error::message() const {
  if (invalid_length) {
    return "invalid utf-8 sequence of " + std::to_string(*invalid_length) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t width = 0;
    if (auto fault = check_sequence(bytes, at, width)) return fault;
    at += width;
  }
  return std::nullopt;
}

std::string to_text_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    size_t width = 0;
    if (auto fault = check_sequence(bytes, at, width)) {
      out += kReplacement;
      at += fault->invalid_length.value_or(bytes.size() - at);
      continue;
    }
    out.append(bytes.substr(at, width));
    at += width;
  }
  return out;
}

}  // namespace ostrel
