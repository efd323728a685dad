/*
 * Decoding primitives for the update format. Error is a small tagged value whose payload field
 * depends on its kind; it has factories, equality, a display text and a debug form. Cursor reads
 * from a byte buffer: single bytes, fixed-length spans, unsigned and signed variable-length
 * integers, and length-prefixed buffers and UTF-8 strings. Spans and strings come back as views
 * into the buffer, and every read returns an Error instead of reading past the end.
 */
#include "crdt/encoding/read.h"

#include <utility>

#include "crdt/encoding/debug_quote.h"

namespace crdt::encoding::read {

Error Error::invalid_var_int() { return Error(Kind::kInvalidVarInt); }

Error Error::end_of_buffer(uint64_t needed) {
  Error e(Kind::kEndOfBuffer);
  // number_ holds the byte count that was wanted; the reads here pass 1 or the span length.
  e.number_ = needed;
  return e;
}

Error Error::unexpected_value() { return Error(Kind::kUnexpectedValue); }

Error Error::not_enough_memory(ReserveFailure failure) {
  Error e(Kind::kNotEnoughMemory);
  // For this kind, number_ holds the reserve failure as its enum value.
  e.number_ = static_cast<uint64_t>(failure);
  return e;
}

Error Error::invalid_json(JsonError error) {
  Error e(Kind::kInvalidJSON);
  // The JSON error and the custom text are held behind shared pointers to const.
  e.json_ = std::make_shared<const JsonError>(std::move(error));
  return e;
}

Error Error::type_mismatch(std::string_view static_type_name) {
  Error e(Kind::kTypeMismatch);
  e.type_name_ = static_type_name;
  return e;
}

Error Error::custom(std::string text) {
  Error e(Kind::kCustom);
  e.text_ = std::make_shared<const std::string>(std::move(text));
  return e;
}

bool operator==(const Error& a, const Error& b) {
  // Errors of different kinds are never equal. Within a kind, only the payload that kind uses is
  // compared, and kinds without a payload are equal by kind alone.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Error::Kind::kEndOfBuffer:
    case Error::Kind::kNotEnoughMemory:
      return a.number_ == b.number_;
    case Error::Kind::kInvalidJSON:
      return *a.json_ == *b.json_;
    case Error::Kind::kTypeMismatch:
      return a.type_name_ == b.type_name_;
    case Error::Kind::kCustom:
      return *a.text_ == *b.text_;
    default:
      return true;
  }
}

namespace {

const char* reserve_failure_reason(ReserveFailure failure) {
  return failure == ReserveFailure::kCapacityOverflow
             ? " because the computed capacity exceeded the collection's maximum"
             : " because the memory allocator returned an error";
}

const char* reserve_failure_kind(ReserveFailure failure) {
  return failure == ReserveFailure::kCapacityOverflow ? "CapacityOverflow" : "AllocError";
}

const char* kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::kInvalidVarInt: return "InvalidVarInt";
    case Error::Kind::kEndOfBuffer: return "EndOfBuffer";
    case Error::Kind::kUnexpectedValue: return "UnexpectedValue";
    case Error::Kind::kNotEnoughMemory: return "NotEnoughMemory";
    case Error::Kind::kInvalidJSON: return "InvalidJSON";
    case Error::Kind::kTypeMismatch: return "TypeMismatch";
    case Error::Kind::kCustom: return "Custom";
  }
  return "";
}

}  // namespace

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::kInvalidVarInt:
      return "failed to decode variable length integer";
    case Kind::kEndOfBuffer:
      // Example: end_of_buffer(4) reads "while trying to read more data (expected: 4 bytes), an
      // unexpected end of buffer was reached".
      return "while trying to read more data (expected: " + std::to_string(number_) +
             " bytes), an unexpected end of buffer was reached";
    case Kind::kUnexpectedValue:
      return "while reading, an unexpected value was found";
    case Kind::kNotEnoughMemory:
      return std::string("failed to allocate memory: memory allocation failed") +
             reserve_failure_reason(reserve_failure());
    case Kind::kInvalidJSON:
      return "JSON parsing error: " + json_->to_string();
    case Kind::kTypeMismatch:
      return "couldn't deserialize to target type of " + std::string(type_name_);
    case Kind::kCustom:
      return *text_;
  }
  return {};
}

std::string Error::debug_string(bool multiline) const {
  std::string name = kind_name(kind_);
  std::string payload;
  switch (kind_) {
    case Kind::kEndOfBuffer:
      payload = std::to_string(number_);
      break;
    case Kind::kNotEnoughMemory:
      // The multiline form nests the reserve error one level deeper than the indentation added
      // around the payload below.
      payload = multiline ? std::string("ReserveError {\n        kind: ") + reserve_failure_kind(reserve_failure()) +
                                ",\n    }"
                          : std::string("ReserveError { kind: ") + reserve_failure_kind(reserve_failure()) + " }";
      break;
    case Kind::kInvalidJSON:
      payload = json_->debug_string();
      break;
    case Kind::kTypeMismatch:
      payload = debug_quote(type_name_);
      break;
    case Kind::kCustom:
      payload = debug_quote(*text_);
      break;
    // Kinds without a payload print as the bare name, such as "InvalidVarInt".
    default:
      return name;
  }
  // Example: end_of_buffer(1) prints "EndOfBuffer(1)" on one line, and "EndOfBuffer(\n    1,\n)"
  // in the multiline form.
  if (multiline) return name + "(\n    " + payload + ",\n)";
  return name + "(" + payload + ")";
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    const uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    size_t extra;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    // Lead bytes 0x80 to 0xC1 and from 0xF5 up are rejected: these are continuation bytes,
    // overlong two-byte starts and starts beyond the code space.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;       // overlong
      else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;       // overlong
      else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // The sequence needs extra bytes after the lead, so fewer than extra + 1 remaining bytes
    // fails. Example: E2 82 AC leaves 3 bytes, more than 2, and passes.
    if (static_cast<size_t>(end - p) <= extra) return false;
    // Only the first continuation byte has a narrowed range; the rest need just the 10xxxxxx
    // pattern.
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

Result<uint8_t> Cursor::read_u8() {
  if (position_ == length_) return std::unexpected(Error::end_of_buffer(1));
  return data_[position_++];
}

Result<std::span<const uint8_t>> Cursor::read_exact(uint64_t n) {
  // Comparing the remaining length, rather than position_ + n, keeps a huge n from overflowing.
  if (length_ - position_ < n) return std::unexpected(Error::end_of_buffer(n));
  std::span<const uint8_t> bytes(data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return bytes;
}

namespace {

// Longest varint accepted: the 11th byte must end it.
constexpr int kMaxVarIntBytes = 11;

}  // namespace

Result<uint32_t> Cursor::read_varuint32() {
  uint32_t value = 0;
  for (int i = 0; i < kMaxVarIntBytes; ++i) {
    if (position_ == length_) return std::unexpected(Error::end_of_buffer(1));
    const uint8_t b = data_[position_++];
    // Seven bits come from each byte, lowest group first, and the shift is taken modulo 32 so it
    // never reaches the full width. Example: AC 02 gives 0x2C | 2 << 7 = 300.
    value |= static_cast<uint32_t>(b & 0x7F) << ((7 * i) % 32);
    if (b < 0x80) return value;
  }
  // Eleven bytes that all carry the continuation bit end the read with an error.
  return std::unexpected(Error::invalid_var_int());
}

Result<uint64_t> Cursor::read_varuint64() {
  uint64_t value = 0;
  for (int i = 0; i < kMaxVarIntBytes; ++i) {
    if (position_ == length_) return std::unexpected(Error::end_of_buffer(1));
    const uint8_t b = data_[position_++];
    value |= static_cast<uint64_t>(b & 0x7F) << ((7 * i) % 64);
    if (b < 0x80) return value;
  }
  return std::unexpected(Error::invalid_var_int());
}

Result<int64_t> Cursor::read_varint() {
  if (position_ == length_) return std::unexpected(Error::end_of_buffer(1));
  const uint8_t first = data_[position_++];
  // The first byte holds the continuation flag in bit 7, the sign in bit 6 and the low six
  // magnitude bits; each later byte adds seven bits, starting at bit 6. Example: 0x41 alone is -1,
  // and 0x81 0x01 is 1 | 1 << 6 = 65.
  const bool negative = (first & 0x40) != 0;
  uint64_t magnitude = first & 0x3F;
  uint8_t b = first;
  for (int j = 1; b >= 0x80; ++j) {
    if (j == kMaxVarIntBytes) return std::unexpected(Error::invalid_var_int());
    if (position_ == length_) return std::unexpected(Error::end_of_buffer(1));
    b = data_[position_++];
    magnitude |= static_cast<uint64_t>(b & 0x7F) << ((6 + 7 * (j - 1)) % 64);
  }
  // The negation is done on the unsigned magnitude before the cast.
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

Result<std::span<const uint8_t>> Cursor::read_buf() {
  // The length prefix is a 32-bit varint, and the returned span points into the cursor's buffer.
  auto n = read_varuint32();
  if (!n) return std::unexpected(std::move(n.error()));
  return read_exact(*n);
}

Result<std::string_view> Cursor::read_string() {
  auto bytes = read_buf();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The view is returned only for valid UTF-8; anything else is an unexpected value.
  if (!is_valid_utf8(text)) return std::unexpected(Error::unexpected_value());
  return text;
}

}  // namespace crdt::encoding::read
