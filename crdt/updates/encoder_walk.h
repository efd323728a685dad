// The walk over a store's blocks that both update encoders share: every field of
// every block in the order a reader takes them, handed to an encoder that decides
// where each goes (one byte stream in version 1, run-length columns in version 2).

#ifndef CRDT_UPDATES_ENCODER_WALK_H_
#define CRDT_UPDATES_ENCODER_WALK_H_

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/any.h"
#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/doc.h"
#include "crdt/encoding/write.h"
#include "crdt/fault.h"
#include "crdt/ids.h"
#include "crdt/state_vector.h"
#include "crdt/store.h"
#include "crdt/updates/encoder.h"

namespace crdt::encoder_walk {
// Included only by the two encoders, each getting its own copy: as shared inline
// functions the once-called steps were no longer inlined, a fifth slower in version 1.
namespace {

// Where an encoder puts each field of a block. rest() takes what both forms
// write as plain varints and byte arrays (counts, section clocks, binary and Any
// payloads).
template <class E>
concept BlockEncoder = requires(E& out, ID id, ClientID client, std::string_view text, uint8_t byte,
                                uint64_t len, bool flag, const Any& value) {
  out.write_info(byte);
  out.write_left_id(id);
  out.write_right_id(id);
  out.write_parent_info(flag);
  out.write_string(text);
  out.write_key(text);
  out.write_len(len);
  out.write_type_ref(byte);
  out.write_client(client);
  out.write_json(value);
  { out.rest() } -> std::same_as<encoding::write::Buffer&>;
};

// Appends where the item hangs: its parent by id or root name, then its key.
// Faults when the item has no parent to write.
template <BlockEncoder E>
void write_parent(const Item& item, E& out) {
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

// Appends the UTF-16 units start..end of text; cuts inside a pair follow split_str.
template <BlockEncoder E>
void write_string_units(std::string_view text, uint32_t start, uint32_t end, E& out) {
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

// Appends the type number and, for an XML element, its tag name.
template <BlockEncoder E>
void encode_type_ref(const TypeRef& type_ref, E& out) {
  out.write_type_ref(static_cast<uint8_t>(type_ref.kind));
  if (type_ref.kind == TypeKind::kXmlElement) out.write_key(type_ref.tag ? *type_ref.tag : "");
}

// Appends a subdocument's guid and options map.
template <BlockEncoder E>
void encode_doc_content(const Options& options, E& out) {
  out.write_string(options.guid ? *options.guid : "");
  options.as_any().encode(out.rest());
}

// Appends the body of the content's units start..end.
template <BlockEncoder E>
void encode_item_content(const ItemContent& content, uint32_t start, uint32_t end, E& out) {
  uint32_t count = end - start + 1;
  switch (content.kind()) {
    case ItemContent::Kind::kAny: {
      std::span<const Any> values = *content.as_any();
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
      out.write_json(*content.as_embed());
      break;
    case ItemContent::Kind::kFormat:
      out.write_key(*content.as_format()->key);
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

// Appends the item's units start..end as one block: the unit before start
// becomes its origin when start > 0. REQUIRES: end is the item's last unit.
// Faults when a parentless item has no parent to write.
template <BlockEncoder E>
void encode_item_slice(const Item& item, uint32_t start, uint32_t end, E& out) {
  std::optional<ID> origin = item.origin;
  if (start > 0) origin = ID(item.id.client, item.id.clock + start - 1);
  uint8_t info = content_ref(item.content);
  if (origin) info |= 0x80;
  if (item.right_origin) info |= 0x40;
  if (item.parent_key) info |= 0x20;
  out.write_info(info);
  if (origin) out.write_left_id(*origin);
  // A set 0x40 must be followed by the id, or the bytes would not decode.
  if (item.right_origin) out.write_right_id(*item.right_origin);
  if ((info & 0xC0) == 0) write_parent(item, out);
  encode_item_content(item.content, start, end, out);
}

// Appends a GC or skip range of len units.
template <BlockEncoder E>
void encode_range(Block::Kind kind, uint32_t len, E& out) {
  out.write_info(kind == Block::Kind::kGC ? 0 : 10);
  out.write_len(len);
}

// Appends the block from offset to its end.
template <BlockEncoder E>
void encode_block(const Block& block, uint32_t offset, E& out) {
  if (ItemPtr item = block.as_item()) {
    encode_item_slice(*item, offset, item->len - 1, out);
  } else {
    encode_range(block.kind(), block.len() - offset, out);
  }
}

// Appends the client sections of every block the state vector does not cover,
// highest client first. Faults when the store lacks a block its state vector counts.
template <BlockEncoder E>
void write_blocks_from(const Store& store, const StateVector& state_vector, E& out) {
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

}  // namespace
}  // namespace crdt::encoder_walk

#endif  // CRDT_UPDATES_ENCODER_WALK_H_
