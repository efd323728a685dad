// Writing version 2 updates: the column-oriented form in which the fields of all
// blocks are spread over separate run-length coded columns. It carries what a
// version 1 update carries and is produced only for version 2 update observers.

#ifndef CRDT_UPDATES_ENCODER_V2_H_
#define CRDT_UPDATES_ENCODER_V2_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/any.h"
#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/doc.h"
#include "crdt/encoding/write.h"
#include "crdt/id_set.h"
#include "crdt/ids.h"
#include "crdt/state_vector.h"

namespace crdt {

struct Store;

// Unsigned values with runs of equal values: a single value is written as a
// signed varint with the sign clear, a run as the value with the sign set and
// then the run length minus 2.
class UIntOptRleEncoder {
 public:
  void write_u64(uint64_t value);
  // Writes the pending run and returns the column's bytes.
  std::vector<uint8_t> finish();

 private:
  void flush();

  encoding::write::Buffer buf_;
  uint64_t last_ = 0;
  uint32_t count_ = 0;
};

// Values whose differences repeat: each run of equal differences d is written as
// the signed varint 2d + (1 for a run of two or more), then the length minus 2.
class ClockDeltaEncoder {
 public:
  void write(uint32_t value);
  std::vector<uint8_t> finish();

 private:
  void flush();

  encoding::write::Buffer buf_;
  uint32_t last_ = 0;
  uint32_t count_ = 0;
  int32_t diff_ = 0;
};

// Bytes with runs: each new byte is written when its run starts, and the length
// minus 1 of a run once the next one starts; the last run's length is never
// written.
class RleEncoder {
 public:
  void write_u8(uint8_t value);
  const std::vector<uint8_t>& bytes() const { return buf_.bytes(); }

 private:
  encoding::write::Buffer buf_;
  uint32_t count_ = 0;
  std::optional<uint8_t> last_;
};

// Strings as one concatenated text plus a column of their UTF-16 lengths.
class StringEncoder {
 public:
  void write(std::string_view text);
  // The text's byte length, the text, then the lengths column.
  std::vector<uint8_t> finish();

 private:
  std::string text_;
  UIntOptRleEncoder lengths_;
};

// The columns and rest buffer of one version 2 update.
class EncoderV2 {
 public:
  // The client (53 bits) into the client column, the clock into the left-clock column.
  void write_left_id(ID id);
  // The client into the client column, the clock into the right-clock column.
  void write_right_id(ID id);
  // The key counter into its column (then raised by one), the key as a string.
  void write_key(std::string_view key);
  // A section head's client (53 bits).
  void write_client(ClientID client);
  void write_info(uint8_t info) { info_.write_u8(info); }
  void write_string(std::string_view text) { strings_.write(text); }
  // 1 when the parent is given by root name, 0 when by id.
  void write_parent_info(bool by_name) { parent_info_.write_u8(by_name ? 1 : 0); }
  void write_type_ref(uint8_t type_ref) { type_refs_.write_u64(type_ref); }
  void write_len(uint64_t len) { lengths_.write_u64(len); }
  // The value in its binary Any form, into the rest buffer.
  void write_json(const Any& value);
  // Counts, first clocks, the delete set and the binary payloads.
  encoding::write::Buffer& rest() { return rest_; }

  // A 0 byte, the nine columns each length-prefixed, then the rest buffer.
  std::vector<uint8_t> to_vec() &&;

 private:
  ClockDeltaEncoder key_counters_;
  UIntOptRleEncoder clients_;
  ClockDeltaEncoder left_clocks_;
  ClockDeltaEncoder right_clocks_;
  RleEncoder info_;
  StringEncoder strings_;
  RleEncoder parent_info_;
  UIntOptRleEncoder type_refs_;
  UIntOptRleEncoder lengths_;
  encoding::write::Buffer rest_;
  uint32_t key_counter_ = 0;
};

// Appends the client sections of every block the state vector does not cover,
// highest client first.
void write_blocks_from(const Store& store, const StateVector& state_vector, EncoderV2& out);

// Appends the set into the rest buffer, each range as its distance from the
// previous range's end and its length minus 1.
void encode_id_set(const IdSet& set, EncoderV2& out);

}  // namespace crdt

#endif  // CRDT_UPDATES_ENCODER_V2_H_
