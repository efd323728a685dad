// Writing the byte forms of stored updates: a growable byte buffer and the writers
// that append minimal varints, strings and byte arrays to it. Writing never fails.

#ifndef CRDT_ENCODING_WRITE_H_
#define CRDT_ENCODING_WRITE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace crdt::encoding::write {

// The output of every encoder: bytes appended at the end, grown as needed.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t capacity) { bytes_.reserve(capacity); }

  // Appends one byte.
  void write_u8(uint8_t byte) { bytes_.push_back(byte); }
  // Appends a run of bytes unchanged.
  void write_all(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void write_all(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    bytes_.insert(bytes_.end(), p, p + bytes.size());
  }
  // Appends the minimal unsigned varint of value (at most 10 bytes).
  void write_varuint(uint64_t value);
  // Appends the minimal signed varint of value: sign in bit 6 of the first byte.
  void write_varint(int64_t value);
  // Appends the byte length as a varuint, then the bytes.
  void write_buf(std::span<const uint8_t> bytes);
  // Appends the UTF-8 byte length as a varuint, then the bytes.
  void write_string(std::string_view text);
  // Appends value as 4 bytes, most significant first.
  void write_u32_be(uint32_t value);
  // Appends value as 8 bytes, most significant first.
  void write_u64_be(uint64_t value);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  void reserve(size_t capacity) { bytes_.reserve(capacity); }
  void clear() { bytes_.clear(); }
  // Hands the bytes over, leaving the buffer empty.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace crdt::encoding::write

#endif  // CRDT_ENCODING_WRITE_H_
