/*
 * Appends integers and byte runs to the end of the buffer's vector. There are minimal varints,
 * sign-carrying varints, big-endian fixed-width integers and length-prefixed runs. Each writer
 * only pushes bytes, so an encoder's output is its writes joined in call order.
 */
#include "crdt/encoding/write.h"

namespace crdt::encoding::write {

// Seven low bits go in each byte, with 0x80 set on every byte but the last. For example 300
// becomes 0xAC then 0x02.
void Buffer::write_varuint(uint64_t value) {
  while (value >= 0x80) {
    bytes_.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<uint8_t>(value));
}

// The first byte holds six magnitude bits, the sign in 0x40 and continuation in 0x80, and later
// bytes hold seven. For example -5 is the single byte 0x45, and 100 is 0xA4 then 0x01.
void Buffer::write_varint(int64_t value) {
  const bool negative = value < 0;
  // Computed unsigned so that the most negative value has a magnitude too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint8_t first = static_cast<uint8_t>(magnitude & 0x3F);
  if (negative) first |= 0x40;
  magnitude >>= 6;
  if (magnitude > 0) first |= 0x80;
  bytes_.push_back(first);
  while (magnitude > 0) {
    uint8_t b = static_cast<uint8_t>(magnitude & 0x7F);
    magnitude >>= 7;
    if (magnitude > 0) b |= 0x80;
    bytes_.push_back(b);
  }
}

// The varuint length prefix is what lets read_buf find where the run ends.
void Buffer::write_buf(std::span<const uint8_t> bytes) {
  write_varuint(bytes.size());
  write_all(bytes);
}

void Buffer::write_string(std::string_view text) {
  write_varuint(text.size());
  write_all(text);
}

// Shifts 24, 16, 8 and 0 emit the most significant byte first.
void Buffer::write_u32_be(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void Buffer::write_u64_be(uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace crdt::encoding::write
