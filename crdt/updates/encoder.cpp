#include "crdt/updates/encoder.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "crdt/fault.h"
#include "crdt/id_set.h"
#include "crdt/store.h"
#include "crdt/transaction.h"
#include "crdt/updates/merge.h"

namespace crdt {

void EncoderV1::write_id(ID id) {
  write_varuint(id.client.number());
  write_varuint(id.clock);
}

void EncoderV1::write_json(const Any& value) {
  std::string text;
  write_any_json(value, text);
  write_string(text);
}

uint8_t content_ref(const ItemContent& content) {
  switch (content.kind()) {
    case ItemContent::Kind::kAny: return 8;
    case ItemContent::Kind::kBinary: return 3;
    case ItemContent::Kind::kDeleted: return 1;
    case ItemContent::Kind::kDoc: return 9;
    case ItemContent::Kind::kJSON: return 2;
    case ItemContent::Kind::kEmbed: return 5;
    case ItemContent::Kind::kFormat: return 6;
    case ItemContent::Kind::kString: return 4;
    case ItemContent::Kind::kType: return 7;
  }
  return 0;
}

namespace {

void write_parent(const Item& item, EncoderV1& out) {
  switch (item.parent.kind()) {
    case TypePtr::Kind::kBranch: {
      BranchPtr branch = item.parent.as_branch();
      if (branch->item != nullptr) {
        out.write_u8(0);
        out.write_id(branch->item->id);
      } else if (branch->name) {
        out.write_u8(1);
        out.write_string(*branch->name);
      } else {
        fault("Could not get parent branch info for item");
      }
      break;
    }
    case TypePtr::Kind::kNamed:
      out.write_u8(1);
      out.write_string(**item.parent.as_name());
      break;
    case TypePtr::Kind::kID:
      out.write_u8(0);
      out.write_id(*item.parent.as_id());
      break;
    case TypePtr::Kind::kUnknown:
      fault("Couldn't get item's parent");
  }
  if (item.parent_key) out.write_string(*item.parent_key);
}

// The UTF-16 units start..end of text; cuts inside a pair follow split_str.
void write_string_units(std::string_view text, uint32_t start, uint32_t end, EncoderV1& out) {
  uint32_t count = end - start + 1;
  if (start == 0 && utf16_len(text) == count) {
    out.write_string(text);
    return;
  }
  std::string rest = start > 0 ? split_str(text, start, OffsetKind::kUtf16).second : std::string(text);
  if (end > 0) rest = split_str(rest, count, OffsetKind::kUtf16).first;
  out.write_string(rest);
}

}  // namespace

void encode_item_content(const ItemContent& content, uint32_t start, uint32_t end,
                         EncoderV1& out) {
  uint32_t count = end - start + 1;
  switch (content.kind()) {
    case ItemContent::Kind::kAny: {
      const std::vector<Any>& values = *content.as_any();
      out.write_varuint(count);
      for (uint32_t i = start; i <= end; ++i) values[i].encode(out);
      break;
    }
    case ItemContent::Kind::kBinary:
      out.write_buf(*content.as_binary());
      break;
    case ItemContent::Kind::kDeleted:
      out.write_varuint(count);
      break;
    case ItemContent::Kind::kDoc:
      encode_doc_content(*content.as_doc()->doc.options(), out);
      break;
    case ItemContent::Kind::kJSON: {
      const std::vector<std::string>& texts = *content.as_json();
      out.write_varuint(count);
      for (uint32_t i = start; i <= end; ++i) out.write_string(texts[i]);
      break;
    }
    case ItemContent::Kind::kEmbed:
      out.write_json(*content.as_embed());
      break;
    case ItemContent::Kind::kFormat:
      out.write_string(*content.as_format()->key);
      out.write_json(content.as_format()->value);
      break;
    case ItemContent::Kind::kString:
      write_string_units(*content.as_string(), start, end, out);
      break;
    case ItemContent::Kind::kType:
      encode_type_ref(content.as_branch()->type_ref, out);
      break;
  }
}

void encode_item_slice(const Item& item, uint32_t start, uint32_t end, EncoderV1& out) {
  std::optional<ID> origin = item.origin;
  if (start > 0) origin = ID(item.id.client, item.id.clock + start - 1);
  uint8_t info = content_ref(item.content);
  if (origin) info |= 0x80;
  if (item.right_origin) info |= 0x40;
  if (item.parent_key) info |= 0x20;
  out.write_u8(info);
  if (origin) out.write_id(*origin);
  // A set 0x40 must be followed by the id, or the bytes would not decode.
  if (item.right_origin) out.write_id(*item.right_origin);
  if ((info & 0xC0) == 0) write_parent(item, out);
  encode_item_content(item.content, start, end, out);
}

void encode_range(Block::Kind kind, uint32_t len, EncoderV1& out) {
  out.write_u8(kind == Block::Kind::kGC ? 0 : 10);
  out.write_varuint(len);
}

void encode_block(const Block& block, uint32_t offset, EncoderV1& out) {
  if (ItemPtr item = block.as_item()) {
    encode_item_slice(*item, offset, item->len - 1, out);
  } else {
    encode_range(block.kind(), block.len() - offset, out);
  }
}

void encode_type_ref(const TypeRef& type_ref, EncoderV1& out) {
  out.write_u8(static_cast<uint8_t>(type_ref.kind));
  if (type_ref.kind == TypeKind::kXmlElement) out.write_string(type_ref.tag ? *type_ref.tag : "");
}

void encode_doc_content(const Options& options, EncoderV1& out) {
  out.write_string(options.guid ? *options.guid : "");
  options.as_any().encode(out);
}

void write_blocks_from(const Store& store, const StateVector& state_vector, EncoderV1& out) {
  const BlockStore& blocks = store.blocks;
  std::vector<std::pair<ClientID, uint32_t>> diff =
      Store::diff_state_vectors(blocks.get_state_vector(), state_vector);
  std::sort(diff.begin(), diff.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  out.write_varuint(diff.size());
  for (const auto& [client, clock] : diff) {
    const ClientBlockList* list = blocks.get_client(client);
    if (list == nullptr || list->empty()) fault("Cannot encode a client the store does not hold");
    uint32_t start = std::max(clock, (*list)[0].clock());
    std::optional<size_t> index = list->find_index(start);
    if (!index) fault("Cannot encode from a clock the store does not hold");
    out.write_varuint(list->size() - *index);
    out.write_varuint(client.number());
    out.write_varuint(start);
    const Block& first = (*list)[*index];
    encode_block(first, start - first.clock(), out);
    for (size_t i = *index + 1; i < list->size(); ++i) encode_block((*list)[i], 0, out);
  }
}

std::vector<uint8_t> encode_state_diff_v1(const ReadTxn& txn, const StateVector& state_vector) {
  EncoderV1 out(1024);
  write_blocks_from(txn.store(), state_vector, out);
  DeleteSet::from_store(txn.store().blocks).encode(out);
  return merge_pending_v1(out.take(), txn.store());
}

}  // namespace crdt
