#include "crdt/updates/encoder_v2.h"

#include <algorithm>
#include <utility>

#include "crdt/fault.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/updates/encoder.h"

namespace crdt {

namespace {

// The signed varint form with the sign given apart from the magnitude, so that a
// run of zeros can carry the sign flag as its run marker.
void write_signed(encoding::write::Buffer& out, uint64_t magnitude, bool negative) {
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
  if (count_ > 0) buf_.write_varuint(count_ - 1);
  count_ = 1;
  buf_.write_u8(value);
  last_ = value;
}

// StringEncoder

void StringEncoder::write(std::string_view text) {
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
  key_counters_.write(key_counter_);
  ++key_counter_;
  strings_.write(key);
}

void EncoderV2::write_client(ClientID client) { clients_.write_u64(client.number()); }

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

// Block writers

namespace {

void write_parent(const Item& item, EncoderV2& out) {
  switch (item.parent.kind()) {
    case TypePtr::Kind::kBranch: {
      BranchPtr branch = item.parent.as_branch();
      if (branch->item != nullptr) {
        out.write_parent_info(false);
        out.write_left_id(branch->item->id);
      } else if (branch->name) {
        out.write_parent_info(true);
        out.write_string(*branch->name);
      } else {
        fault("Could not get parent branch info for item");
      }
      break;
    }
    case TypePtr::Kind::kNamed:
      out.write_parent_info(true);
      out.write_string(**item.parent.as_name());
      break;
    case TypePtr::Kind::kID:
      out.write_parent_info(false);
      out.write_left_id(*item.parent.as_id());
      break;
    case TypePtr::Kind::kUnknown:
      fault("Couldn't get item's parent");
  }
  if (item.parent_key) out.write_string(*item.parent_key);
}

// The UTF-16 units start..end of text; cuts inside a pair follow split_str.
void write_string_units(std::string_view text, uint32_t start, uint32_t end, EncoderV2& out) {
  uint32_t count = end - start + 1;
  if (start == 0 && utf16_len(text) == count) {
    out.write_string(text);
    return;
  }
  std::string rest =
      start > 0 ? split_str(text, start, OffsetKind::kUtf16).second : std::string(text);
  if (end > 0) rest = split_str(rest, count, OffsetKind::kUtf16).first;
  out.write_string(rest);
}

void encode_range(Block::Kind kind, uint32_t len, EncoderV2& out) {
  out.write_info(kind == Block::Kind::kGC ? 0 : 10);
  out.write_len(len);
}

void encode_block(const Block& block, uint32_t offset, EncoderV2& out) {
  if (ItemPtr item = block.as_item()) {
    encode_item_slice(*item, offset, item->len - 1, out);
  } else {
    encode_range(block.kind(), block.len() - offset, out);
  }
}

}  // namespace

void encode_item_content(const ItemContent& content, uint32_t start, uint32_t end,
                         EncoderV2& out) {
  uint32_t count = end - start + 1;
  switch (content.kind()) {
    case ItemContent::Kind::kAny: {
      const std::vector<Any>& values = *content.as_any();
      out.write_len(count);
      for (uint32_t i = start; i <= end; ++i) values[i].encode(out.rest());
      break;
    }
    case ItemContent::Kind::kBinary:
      out.rest().write_buf(*content.as_binary());
      break;
    case ItemContent::Kind::kDeleted:
      out.write_len(count);
      break;
    case ItemContent::Kind::kDoc:
      encode_doc_content(*content.as_doc()->doc.options(), out);
      break;
    case ItemContent::Kind::kJSON: {
      const std::vector<std::string>& texts = *content.as_json();
      out.write_len(count);
      for (uint32_t i = start; i <= end; ++i) out.write_string(texts[i]);
      break;
    }
    case ItemContent::Kind::kEmbed:
      content.as_embed()->encode(out.rest());
      break;
    case ItemContent::Kind::kFormat:
      out.write_key(*content.as_format()->key);
      content.as_format()->value.encode(out.rest());
      break;
    case ItemContent::Kind::kString:
      write_string_units(*content.as_string(), start, end, out);
      break;
    case ItemContent::Kind::kType:
      encode_type_ref(content.as_branch()->type_ref, out);
      break;
  }
}

void encode_item_slice(const Item& item, uint32_t start, uint32_t end, EncoderV2& out) {
  std::optional<ID> origin = item.origin;
  if (start > 0) origin = ID(item.id.client, item.id.clock + start - 1);
  uint8_t info = content_ref(item.content);
  if (origin) info |= 0x80;
  if (item.right_origin) info |= 0x40;
  if (item.parent_key) info |= 0x20;
  out.write_info(info);
  if (origin) out.write_left_id(*origin);
  if (item.right_origin && end + 1 == item.len) out.write_right_id(*item.right_origin);
  if ((info & 0xC0) == 0) write_parent(item, out);
  encode_item_content(item.content, start, end, out);
}

void encode_type_ref(const TypeRef& type_ref, EncoderV2& out) {
  out.write_type_ref(static_cast<uint8_t>(type_ref.kind));
  if (type_ref.kind == TypeKind::kXmlElement) out.write_key(type_ref.tag ? *type_ref.tag : "");
}

void encode_doc_content(const Options& options, EncoderV2& out) {
  out.write_string(options.guid ? *options.guid : "");
  options.as_any().encode(out.rest());
}

void write_blocks_from(const Store& store, const StateVector& state_vector, EncoderV2& out) {
  const BlockStore& blocks = store.blocks;
  std::vector<std::pair<ClientID, uint32_t>> diff =
      Store::diff_state_vectors(blocks.get_state_vector(), state_vector);
  std::sort(diff.begin(), diff.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  out.rest().write_varuint(diff.size());
  for (const auto& [client, clock] : diff) {
    const ClientBlockList* list = blocks.get_client(client);
    if (list == nullptr || list->empty()) fault("Cannot encode a client the store does not hold");
    uint32_t start = std::max(clock, (*list)[0].clock());
    std::optional<size_t> index = list->find_index(start);
    if (!index) fault("Cannot encode from a clock the store does not hold");
    out.rest().write_varuint(list->size() - *index);
    out.write_client(client);
    out.rest().write_varuint(start);
    const Block& first = (*list)[*index];
    encode_block(first, start - first.clock(), out);
    for (size_t i = *index + 1; i < list->size(); ++i) encode_block((*list)[i], 0, out);
  }
}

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
