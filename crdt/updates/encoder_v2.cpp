/*
 * Builds version 2 updates from run-length coded columns. UIntOptRleEncoder, ClockDeltaEncoder and
 * RleEncoder each hold a pending run until a different value arrives, and StringEncoder joins
 * texts and keeps their lengths in a column. EncoderV2 sends each block field to its own column
 * and sends counts, clocks and payloads to a rest buffer. to_vec, callable only on an rvalue,
 * finishes each column and joins them in a fixed order behind a 0 byte. encode_update_v2 walks the
 * transaction's new blocks, then appends its delete set.
 */
#include "crdt/updates/encoder_v2.h"

#include <utility>

#include "crdt/event.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/updates/encoder_walk.h"

namespace crdt {

namespace {

// The signed varint form with the sign given apart from the magnitude, so that a
// run of zeros can carry the sign flag as its run marker.
void write_signed(encoding::write::Buffer& out, uint64_t magnitude, bool negative) {
  // The first byte holds 6 value bits, then the sign at 0x40 and the continuation flag at 0x80;
  // later bytes hold 7 bits each. Example: 100 gives 0xA4, then 0x01.
  uint8_t first = static_cast<uint8_t>(magnitude & 0x3F);
  if (negative) first |= 0x40;
  magnitude >>= 6;
  if (magnitude > 0) first |= 0x80;
  out.write_u8(first);
  while (magnitude > 0) {
    uint8_t b = static_cast<uint8_t>(magnitude & 0x7F);
    magnitude >>= 7;
    if (magnitude > 0) b |= 0x80;
    out.write_u8(b);
  }
}

}  // namespace

// UIntOptRleEncoder

void UIntOptRleEncoder::write_u64(uint64_t value) {
  // With count_ at 0, a first value of 0 matches the initial last_ and simply starts a run of one.
  if (value == last_) {
    ++count_;
    return;
  }
  flush();
  last_ = value;
  count_ = 1;
}

void UIntOptRleEncoder::flush() {
  if (count_ == 0) return;
  if (count_ == 1) {
    write_signed(buf_, last_, false);
  } else {
    write_signed(buf_, last_, true);
    // Example: five 7s become 0x47 (7 with the sign set), then 3.
    buf_.write_varuint(count_ - 2);
  }
}

std::vector<uint8_t> UIntOptRleEncoder::finish() {
  flush();
  count_ = 0;
  return buf_.take();
}

// ClockDeltaEncoder

void ClockDeltaEncoder::write(uint32_t value) {
  // Unsigned subtraction wraps, so a falling value still yields the right negative difference
  // after the cast. Example: 3, 4, 5, 6 writes 6 (difference 3, single), then at finish 3
  // (difference 1, run) and 1.
  if (value - last_ == static_cast<uint32_t>(diff_)) {
    last_ = value;
    ++count_;
    return;
  }
  flush();
  diff_ = static_cast<int32_t>(value - last_);
  last_ = value;
  count_ = 1;
}

void ClockDeltaEncoder::flush() {
  if (count_ == 0) return;
  // Computed in 64 bits so that a difference of 2^30 or more keeps its value.
  int64_t coded = 2 * static_cast<int64_t>(diff_) + (count_ >= 2 ? 1 : 0);
  buf_.write_varint(coded);
  if (count_ >= 2) buf_.write_varuint(count_ - 2);
}

std::vector<uint8_t> ClockDeltaEncoder::finish() {
  flush();
  count_ = 0;
  return buf_.take();
}

// RleEncoder

void RleEncoder::write_u8(uint8_t value) {
  if (last_ == value) {
    ++count_;
    return;
  }
  // The very first byte has no run before it, so no length is written.
  if (count_ > 0) buf_.write_varuint(count_ - 1);
  count_ = 1;
  buf_.write_u8(value);
  last_ = value;
}

// StringEncoder

void StringEncoder::write(std::string_view text) {
  // The text is appended as UTF-8, but its length is recorded in UTF-16 units.
  text_.append(text);
  lengths_.write_u64(utf16_len(text));
}

std::vector<uint8_t> StringEncoder::finish() {
  encoding::write::Buffer out;
  out.write_string(text_);
  out.write_all(lengths_.finish());
  return out.take();
}

// EncoderV2

void EncoderV2::write_left_id(ID id) {
  clients_.write_u64(id.client.number());
  left_clocks_.write(id.clock);
}

void EncoderV2::write_right_id(ID id) {
  clients_.write_u64(id.client.number());
  right_clocks_.write(id.clock);
}

void EncoderV2::write_key(std::string_view key) {
  // Each key takes the next counter value, so the counter column is a steady difference of 1 that
  // codes as one run.
  key_counters_.write(key_counter_);
  ++key_counter_;
  strings_.write(key);
}

void EncoderV2::write_client(ClientID client) { clients_.write_u64(client.number()); }

void EncoderV2::write_json(const Any& value) { value.encode(rest_); }

// Consuming the encoder leaves its columns finished. The first column's leading byte is the 0
// written here.
std::vector<uint8_t> EncoderV2::to_vec() && {
  encoding::write::Buffer out;
  out.write_u8(0);
  out.write_buf(key_counters_.finish());
  out.write_buf(clients_.finish());
  out.write_buf(left_clocks_.finish());
  out.write_buf(right_clocks_.finish());
  out.write_buf(info_.bytes());
  out.write_buf(strings_.finish());
  out.write_buf(parent_info_.bytes());
  out.write_buf(type_refs_.finish());
  out.write_buf(lengths_.finish());
  out.write_all(rest_.bytes());
  return out.take();
}

void write_blocks_from(const Store& store, const StateVector& state_vector, EncoderV2& out) {
  encoder_walk::write_blocks_from(store, state_vector, out);
}

// The distance is measured from the previous range's end, starting again at 0 for each client.
// Example: ranges [3,5) and [8,10) are written as 3, 1, then 3, 1.
void encode_id_set(const IdSet& set, EncoderV2& out) {
  encoding::write::Buffer& rest = out.rest();
  rest.write_varuint(set.clients().size());
  for (const auto& [client, ranges] : set) {
    uint32_t running = 0;
    rest.write_varuint(client.number());
    rest.write_varuint(ranges.size());
    for (const IdRange& range : ranges) {
      rest.write_varuint(static_cast<uint32_t>(range.start - running));
      rest.write_varuint(static_cast<uint32_t>(range.end - range.start - 1));
      running = range.end;
    }
  }
}

std::vector<uint8_t> encode_update_v2(TransactionMut& txn) {
  EncoderV2 out;
  const StateVector& before = txn.before_state();
  write_blocks_from(txn.store(), before, out);
  encode_id_set(txn.delete_set, out);
  return std::move(out).to_vec();
}

}  // namespace crdt
