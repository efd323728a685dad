/*
 * Reads one version 1 update into per-client block queues and a delete set. The update is a
 * section count, then for each section a block count, client number and first clock, then that
 * many blocks, and finally the delete set. Each block is a GC or skip range or an item: its info
 * byte's high bits say which ids, parent and key follow, and its low four bits give the content
 * kind. Sections are appended to their client's queue. A section that starts below the queue's end
 * is reordered by normalize_queue once all sections are read. One KeyTable per update shares the
 * root-name and key texts.
 */
#include "crdt/updates/decoder.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/shared_string.h"
#include "crdt/update.h"

namespace crdt {

using encoding::read::Error;
using encoding::read::Result;

// The client is read as a 64-bit varint and the clock as a 32-bit one. The first read that fails
// gives the error, and nothing after it is read.
Result<ID> DecoderV1::read_id() {
  auto client = read_varuint64();
  if (!client) return std::unexpected(client.error());
  auto clock = read_varuint32();
  if (!clock) return std::unexpected(clock.error());
  return ID(ClientID::from_number(*client), *clock);
}

// Whatever Any::from_json returns for the text, value or error, is passed on unchanged.
Result<Any> DecoderV1::read_json() {
  auto text = read_string();
  if (!text) return std::unexpected(text.error());
  return Any::from_json(*text);
}

// Codes 7, 8 and 10 to 14, and any code above 15, are rejected with unexpected_value.
Result<TypeRef> decode_type_ref(DecoderV1& decoder) {
  auto byte = decoder.read_u8();
  if (!byte) return std::unexpected(byte.error());
  switch (*byte) {
    case 0: return TypeRef::array();
    case 1: return TypeRef::map();
    case 2: return TypeRef::text();
    case 3: {
      auto tag = decoder.read_string();
      if (!tag) return std::unexpected(tag.error());
      return TypeRef::xml_element(make_shared_string(*tag));
    }
    case 4: return TypeRef::xml_fragment();
    case 5: return TypeRef::xml_hook();
    case 6: return TypeRef::xml_text();
    case 9: return TypeRef::subdoc();
    case 15: return TypeRef::undefined();
    default: return std::unexpected(Error::unexpected_value());
  }
}

// Options start from random defaults with should_load off, and each recognised key overrides one
// field. For example, {"gc": false, "autoLoad": true} gives skip_gc true and auto_load true. An
// entry whose value has the wrong kind keeps the default, except "encoding", which then sets
// UTF-16.
Result<Options> decode_doc_content(DecoderV1& decoder) {
  Options options = Options::with_random_ids();
  options.should_load = false;
  auto guid = decoder.read_string();
  if (!guid) return std::unexpected(guid.error());
  options.guid = make_shared_string(*guid);
  auto value = Any::decode(decoder);
  if (!value) return std::unexpected(value.error());
  if (const Any::Map* map = value->as_map()) {
    for (const auto& [key, entry] : *map) {
      if (key == "gc") {
        // gc true means collection is on, so skip_gc stores the negation.
        if (auto b = entry.as_bool()) options.skip_gc = !*b;
      } else if (key == "autoLoad") {
        if (auto b = entry.as_bool()) options.auto_load = *b;
      } else if (key == "encoding") {
        // Only the integer 1 means bytes; every other value, 1.0 included, UTF-16.
        auto i = entry.as_integer();
        options.offset_kind = (i && *i == 1) ? OffsetKind::kBytes : OffsetKind::kUtf16;
      } else if (key == "collectionId") {
        if (const std::string* s = entry.as_string()) options.collection_id = make_shared_string(*s);
      }
    }
  }
  return options;
}

namespace {

// The reservation is capped by the bytes left, so a large count backed by few bytes cannot force a
// large allocation. A count above the strings actually present fails at read_string.
Result<ItemContent> decode_json_list(DecoderV1& decoder) {
  auto count = decoder.read_varuint32();
  if (!count) return std::unexpected(count.error());
  std::vector<std::string> texts;
  if (auto e = reserve_for_count(texts, *count, decoder.remaining())) return std::unexpected(*e);
  for (uint32_t i = 0; i < *count; ++i) {
    auto text = decoder.read_string();
    if (!text) return std::unexpected(text.error());
    texts.emplace_back(*text);
  }
  return ItemContent::json(std::move(texts));
}

// As with the JSON list, the reservation is capped by the remaining bytes, and a short input fails
// at the first Any that cannot be read.
Result<ItemContent> decode_any_list(DecoderV1& decoder) {
  auto count = decoder.read_varuint32();
  if (!count) return std::unexpected(count.error());
  std::vector<Any> values;
  if (auto e = reserve_for_count(values, *count, decoder.remaining())) return std::unexpected(*e);
  for (uint32_t i = 0; i < *count; ++i) {
    auto value = Any::decode(decoder);
    if (!value) return std::unexpected(value.error());
    values.push_back(std::move(*value));
  }
  return ItemContent::any(std::move(values));
}

}  // namespace

// Only the low four bits are looked at here. The high bits are the origin, right-origin and key
// flags that decode_item has already used, so kinds 0 and 10 to 15 end in unexpected_value.
Result<ItemContent> decode_item_content(DecoderV1& decoder, uint8_t info) {
  switch (info & 0x0F) {
    case 1: {
      auto count = decoder.read_varuint32();
      if (!count) return std::unexpected(count.error());
      return ItemContent::deleted(*count);
    }
    case 2:
      return decode_json_list(decoder);
    case 3: {
      auto bytes = decoder.read_buf();
      if (!bytes) return std::unexpected(bytes.error());
      return ItemContent::binary(std::vector<uint8_t>(bytes->begin(), bytes->end()));
    }
    case 4: {
      auto text = decoder.read_string();
      if (!text) return std::unexpected(text.error());
      return ItemContent::string(*text);
    }
    case 5: {
      auto value = decoder.read_json();
      if (!value) return std::unexpected(value.error());
      return ItemContent::embed(std::move(*value));
    }
    case 6: {
      auto key = decoder.read_string();
      if (!key) return std::unexpected(key.error());
      SharedString shared_key = make_shared_string(*key);
      auto value = decoder.read_json();
      if (!value) return std::unexpected(value.error());
      return ItemContent::format(std::move(shared_key), std::move(*value));
    }
    case 7: {
      auto type_ref = decode_type_ref(decoder);
      if (!type_ref) return std::unexpected(type_ref.error());
      return ItemContent::type(Branch::make(std::move(*type_ref)));
    }
    case 8:
      return decode_any_list(decoder);
    case 9: {
      auto options = decode_doc_content(decoder);
      if (!options) return std::unexpected(options.error());
      // A subdocument decoded from an update loads only when its options ask for autoLoad.
      options->should_load = options->auto_load;
      return ItemContent::doc(std::nullopt, Doc(std::move(*options)));
    }
    default:
      return std::unexpected(Error::unexpected_value());
  }
}

namespace {

// Clocks must stay within 32 bits. Sums are taken in 64 bits and compared against this limit, so
// they cannot wrap.
constexpr uint64_t kMaxClock = std::numeric_limits<uint32_t>::max();

// Puts a client's blocks in clock order when its sections overlap or go back:
// skip ranges are dropped, clocks already described are cut from the block that
// starts later, and gaps get skip ranges.
void normalize_queue(BlockQueue& queue) {
  // Skip ranges are dropped because the gaps are worked out again from the sorted blocks.
  std::vector<Block> blocks;
  for (Block& block : queue) {
    if (!block.is_skip()) blocks.push_back(std::move(block));
  }
  queue.clear();
  // A stable sort keeps blocks with equal clocks in section order. The first one attached wins,
  // and a later block it covers is dropped below.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const Block& a, const Block& b) { return a.clock() < b.clock(); });
  for (Block& block : blocks) {
    if (queue.empty()) {
      queue.push_back(std::move(block));
      continue;
    }
    uint32_t end = queue.back().end();
    // A block that lies wholly inside what the queue already describes adds nothing.
    if (block.end() <= end) continue;
    if (block.clock() < end) {
      // Only the part from end onward is kept. For example, if the queue ends at 10 and the block
      // starts at 7 with length 5, it is cut 3 units in and the rest covers clocks 10 and 11.
      Block rest = split_queued_block(block, end - block.clock());
      queue.push_back(std::move(rest));
      continue;
    }
    if (block.clock() > end) {
      // Example: the queue ends at 10 and the block starts at 14, so a skip range of 4 units at
      // clock 10 marks the clocks this update does not hold.
      queue.push_back(Block::skip(BlockRange{ID(block.client(), end), block.clock() - end}));
    }
    queue.push_back(std::move(block));
  }
}

// Appends one section's blocks to the client's queue; returns false when the
// section starts below the queue's end, so the queue needs normalize_queue.
bool attach_section(BlockQueue& queue, BlockQueue section) {
  // An empty section changes nothing and counts as in order.
  if (section.empty()) return true;
  if (queue.empty()) {
    queue = std::move(section);
    return true;
  }
  uint32_t end = queue.back().end();
  uint32_t start = section.front().clock();
  // A start equal to the end continues the queue with no gap.
  bool in_order = start >= end;
  // A forward gap gets a skip range, as in normalize_queue.
  if (start > end) queue.push_back(Block::skip(BlockRange{ID(section.front().client(), end), start - end}));
  for (Block& block : section) queue.push_back(std::move(block));
  // An out-of-order section is still appended. For example, if the queue ends at 10 and the
  // section starts at 5, false is returned and the caller normalizes later.
  return in_order;
}

// The root names and map keys of one update, each text held once: a canvas names
// the same few keys in every one of its elements.
class KeyTable {
 public:
  // The lookup is by string_view, so a hit allocates nothing. A miss inserts a new shared string,
  // and every later equal text gets that same shared string.
  SharedString get(std::string_view text) {
    auto it = keys_.find(text);
    if (it == keys_.end()) it = keys_.insert(make_shared_string(text)).first;
    return *it;
  }

 private:
  std::unordered_set<SharedString, SharedStringHash, SharedStringEq> keys_;
};

// Bit 0x80 brings an origin id and bit 0x40 a right-origin id. The parent, and the key under bit
// 0x20, are read only when neither origin is present. The item is made without left or right
// neighbours.
Result<std::unique_ptr<Item>> decode_item(DecoderV1& decoder, uint8_t info, ID id, KeyTable& keys,
                                          ItemArena* arena) {
  std::optional<ID> origin;
  std::optional<ID> right_origin;
  if (info & 0x80) {
    auto read = decoder.read_id();
    if (!read) return std::unexpected(read.error());
    origin = *read;
  }
  if (info & 0x40) {
    auto read = decoder.read_id();
    if (!read) return std::unexpected(read.error());
    right_origin = *read;
  }
  TypePtr parent;
  SharedString parent_key;
  if ((info & 0xC0) == 0) {
    auto form = decoder.read_varuint32();
    if (!form) return std::unexpected(form.error());
    // Form 1 names a root type. Every other value is read as the id of the parent item.
    if (*form == 1) {
      auto name = decoder.read_string();
      if (!name) return std::unexpected(name.error());
      parent = TypePtr::named(keys.get(*name));
    } else {
      auto parent_id = decoder.read_id();
      if (!parent_id) return std::unexpected(parent_id.error());
      parent = TypePtr::id(*parent_id);
    }
    if (info & 0x20) {
      auto key = decoder.read_string();
      if (!key) return std::unexpected(key.error());
      parent_key = keys.get(*key);
    }
  }
  auto content = decode_item_content(decoder, info);
  if (!content) return std::unexpected(content.error());
  return Item::make(id, nullptr, origin, nullptr, right_origin, std::move(parent),
                    std::move(parent_key), std::move(*content), arena);
}

// The clock starts at the section's first clock and moves on by each block's length, so every
// block's id follows the one before it.
Result<BlockQueue> decode_section(DecoderV1& decoder, uint32_t block_count, ClientID client,
                                  uint32_t clock, KeyTable& keys, ItemArena* arena) {
  BlockQueue section;
  for (uint32_t i = 0; i < block_count; ++i) {
    auto info = decoder.read_u8();
    if (!info) return std::unexpected(info.error());
    if (*info == 0 || *info == 10) {
      auto len = decoder.read_varuint32();
      if (!len) return std::unexpected(len.error());
      // An empty range describes nothing, and would break the searches by clock.
      if (*len == 0) continue;
      // Example: at clock 4294967290 a range of 10 would pass 4294967295, so the update is
      // rejected.
      if (clock + static_cast<uint64_t>(*len) > kMaxClock) return std::unexpected(Error::unexpected_value());
      BlockRange range{ID(client, clock), *len};
      section.push_back(*info == 0 ? Block::gc(range) : Block::skip(range));
      clock += *len;
      continue;
    }
    auto item = decode_item(decoder, *info, ID(client, clock), keys, arena);
    if (!item) return std::unexpected(item.error());
    // A null item is skipped without moving the clock.
    if (!*item) continue;
    uint32_t len = (*item)->len;
    if (clock + static_cast<uint64_t>(len) > kMaxClock) return std::unexpected(Error::unexpected_value());
    section.push_back(Block::item(std::move(*item)));
    clock += len;
  }
  return section;
}

}  // namespace

Result<Update> Update::decode(DecoderV1& decoder, ItemArena* arena) {
  auto section_count = decoder.read_varuint32();
  if (!section_count) return std::unexpected(section_count.error());
  Update update;
  // update.blocks is reserved for the section count, capped by the bytes left as in the content
  // lists.
  if (auto e = reserve_for_count(update.blocks, *section_count, decoder.remaining())) {
    return std::unexpected(*e);
  }
  std::vector<ClientID> unordered;
  KeyTable keys;
  for (uint32_t s = 0; s < *section_count; ++s) {
    auto block_count = decoder.read_varuint32();
    if (!block_count) return std::unexpected(block_count.error());
    auto number = decoder.read_varuint64();
    if (!number) return std::unexpected(number.error());
    auto clock = decoder.read_varuint32();
    if (!clock) return std::unexpected(clock.error());
    ClientID client = ClientID::from_number(*number);
    // Sections of the same client all land in this one queue, which operator[] creates on first
    // use.
    BlockQueue& queue = update.blocks[client];
    auto section = decode_section(decoder, *block_count, client, *clock, keys, arena);
    if (!section) return std::unexpected(section.error());
    // A client can be listed more than once if several of its sections arrive out of order.
    if (!attach_section(queue, std::move(*section))) unordered.push_back(client);
  }
  auto delete_set = IdSet::decode(decoder);
  if (!delete_set) return std::unexpected(delete_set.error());
  update.delete_set = std::move(*delete_set);
  // Normalization waits until every section is attached, because a later section can overlap or
  // fill gaps left by an earlier one.
  for (ClientID client : unordered) normalize_queue(update.blocks[client]);
  return update;
}

// The decoder reads straight from bytes, so they must stay alive until decoding returns.
Result<Update> Update::decode_v1(std::span<const uint8_t> bytes, ItemArena* arena) {
  DecoderV1 decoder(bytes);
  return decode(decoder, arena);
}

}  // namespace crdt
