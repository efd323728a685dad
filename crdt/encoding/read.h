// Reading the byte forms of stored updates: a cursor over borrowed bytes with the
// varint, string and byte-array readers, and the error value every decode returns.
// Readers never read past the input and never allocate.

#ifndef CRDT_ENCODING_READ_H_
#define CRDT_ENCODING_READ_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "crdt/encoding/json_error.h"

namespace crdt::encoding::read {

// Why reserving room for a count read from the input failed.
enum class ReserveFailure : uint8_t {
  kCapacityOverflow,  // the requested capacity exceeds the collection's maximum
  kAllocatorRefused,  // the memory allocator returned an error
};

// The decode error. Variants in their fixed order; payloads as noted.
class Error {
 public:
  enum class Kind : uint8_t {
    kInvalidVarInt,    // none
    kEndOfBuffer,      // needed(): the number of bytes the failed read needed
    kUnexpectedValue,  // none
    kNotEnoughMemory,  // reserve_failure()
    kInvalidJSON,      // json_error()
    kTypeMismatch,     // type_name(): a static text naming the target type
    kCustom,           // text()
  };

  static Error invalid_var_int();
  static Error end_of_buffer(uint64_t needed);
  static Error unexpected_value();
  static Error not_enough_memory(ReserveFailure failure);
  static Error invalid_json(JsonError error);
  static Error type_mismatch(std::string_view static_type_name);
  static Error custom(std::string text);

  Kind kind() const { return kind_; }
  // REQUIRES: kind() == kEndOfBuffer.
  uint64_t needed() const { return number_; }
  // REQUIRES: kind() == kNotEnoughMemory.
  ReserveFailure reserve_failure() const { return static_cast<ReserveFailure>(number_); }
  // REQUIRES: kind() == kInvalidJSON.
  const JsonError& json_error() const { return *json_; }
  // REQUIRES: kind() == kTypeMismatch.
  std::string_view type_name() const { return type_name_; }
  // REQUIRES: kind() == kCustom.
  const std::string& text() const { return *text_; }

  // The display text, e.g. "failed to decode variable length integer".
  std::string to_string() const;
  // The debug text, e.g. "EndOfBuffer(1)"; multiline puts the payload on its own line.
  std::string debug_string(bool multiline = false) const;

  friend bool operator==(const Error& a, const Error& b);

 private:
  explicit Error(Kind kind) : kind_(kind) {}

  Kind kind_;
  uint64_t number_ = 0;
  std::string_view type_name_;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const JsonError> json_;
};

template <typename T>
using Result = std::expected<T, Error>;

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// A read position over bytes the caller keeps alive; it never copies them.
// A failed read leaves the position wherever the operation's rule puts it;
// callers stop reading after an error.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::span<const uint8_t> bytes) : data_(bytes.data()), length_(bytes.size()) {}
  Cursor(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  uint64_t position() const { return position_; }
  uint64_t length() const { return length_; }
  uint64_t remaining() const { return length_ - position_; }
  bool at_end() const { return position_ == length_; }

  // One byte; EndOfBuffer(1) at the end, without moving.
  Result<uint8_t> read_u8();
  // The next n bytes as a view into the input; EndOfBuffer(n) without moving when fewer are left.
  Result<std::span<const uint8_t>> read_exact(uint64_t n);
  // Unsigned varint folded into 32 bits; at most 11 bytes.
  Result<uint32_t> read_varuint32();
  // Unsigned varint folded into 64 bits; at most 11 bytes.
  Result<uint64_t> read_varuint64();
  // Signed varint (sign in bit 6 of the first byte) into 64 bits; at most 11 bytes.
  Result<int64_t> read_varint();
  // A varuint32 byte length, then that many bytes of strict UTF-8, as a view into the input.
  Result<std::string_view> read_string();
  // A varuint32 byte length, then that many bytes, as a view into the input.
  Result<std::span<const uint8_t>> read_buf();

 private:
  const uint8_t* data_ = nullptr;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
};

}  // namespace crdt::encoding::read

#endif  // CRDT_ENCODING_READ_H_
