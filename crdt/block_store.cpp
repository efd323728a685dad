/*
 * Keeps each client's block list and answers lookups by client and clock through find_block_index.
 * push_block either appends at a list's end clock or fills part of a Skip placeholder, keeping
 * skipped up to date. split_block cuts a stored item while keeping its parent's cached length and
 * marker true. get_state_vector reads the list ends and the skipped ranges.
 */
#include "crdt/block_store.h"

#include <algorithm>

#include "crdt/fault.h"

namespace crdt {

std::optional<size_t> ClientBlockList::find_index(uint32_t clock) const {
  return find_block_index(blocks_, clock);
}

ClientBlockList* BlockStore::get_client(ClientID client) {
  auto it = clients.find(client);
  return it != clients.end() ? &it->second : nullptr;
}

const ClientBlockList* BlockStore::get_client(ClientID client) const {
  auto it = clients.find(client);
  return it != clients.end() ? &it->second : nullptr;
}

uint32_t BlockStore::get_clock(ClientID client) const {
  const ClientBlockList* list = get_client(client);
  return list != nullptr ? list->end_clock() : 0;
}

Block* BlockStore::get_block(ID id) {
  ClientBlockList* list = get_client(id.client);
  if (list == nullptr) return nullptr;
  std::optional<size_t> index = list->find_index(id.clock);
  return index ? &(*list)[*index] : nullptr;
}

const Block* BlockStore::get_block(ID id) const {
  const ClientBlockList* list = get_client(id.client);
  if (list == nullptr) return nullptr;
  std::optional<size_t> index = list->find_index(id.clock);
  return index ? &(*list)[*index] : nullptr;
}

ItemPtr BlockStore::get_item(ID id) const {
  const Block* block = get_block(id);
  return block != nullptr ? block->as_item() : nullptr;
}

void BlockStore::push_block(Block block) {
  ClientID client = block.client();
  ClientBlockList& list = clients[client];
  // An empty list takes the block whatever its clock; otherwise the block must begin exactly at
  // the end clock to be appended.
  if (list.empty() || block.clock() == list.end_clock()) {
    list.push_back(std::move(block));
    return;
  }
  std::optional<size_t> index = list.find_index(block.clock());
  if (!index || !list[*index].is_skip()) fault("Cannot push a block outside a placeholder");
  size_t i = *index;
  uint32_t p = list[i].clock();
  uint32_t q = list[i].end();
  uint32_t a = block.clock();
  uint32_t b = block.end();
  // Computed in 64 bits so that a long block cannot wrap past the size check.
  if (static_cast<uint64_t>(a - p) + block.len() > list[i].len()) {
    fault("Cannot push a block outside a placeholder");
  }
  // The placeholder [p,q) is cut around [a,b): skip [10,20) with block [13,16) becomes skip
  // [10,13), then the block, then skip [16,20).
  if (a > p) {
    list.insert(i, Block::skip(BlockRange{ID(client, p), a - p}));
    ++i;
  }
  if (b < q) list.insert(i + 1, Block::skip(BlockRange{ID(client, b), q - b}));
  // The filled clocks no longer count as missing.
  skipped.remove_range(client, a, b - a);
  list[i] = std::move(block);
}

ItemPtr BlockStore::split_block(ItemPtr item, uint32_t offset, OffsetKind kind) {
  ClientBlockList* list = get_client(item->id.client);
  if (list == nullptr) return nullptr;
  std::optional<size_t> index = list->find_index(item->id.clock);
  // Only the exact item stored at that clock is split; any other pointer gets none.
  if (!index || (*list)[*index].as_item() != item) return nullptr;
  uint32_t content_len_before = item->content.len(offset_kind_);
  std::unique_ptr<Item> right = item->splice(offset, kind);
  if (!right) return nullptr;
  // Cutting a character above U+FFFF leaves U+FFFD on both sides, which changes
  // the byte count that a parent counting bytes holds for the item.
  BranchPtr parent = item->parent.as_branch();
  if (parent != nullptr && !item->parent_key && item->is_countable() && !item->is_deleted()) {
    uint32_t content_len_after =
        item->content.len(offset_kind_) + right->content.len(offset_kind_);
    // A change in length clears the parent's cached marker, whose index counts these lengths.
    if (content_len_after != content_len_before) parent->marker = SequenceMarker();
    parent->content_len += content_len_after - content_len_before;
  }
  ItemPtr right_ptr = right.get();
  list->insert(*index + 1, Block::item(std::move(right)));
  return right_ptr;
}

StateVector BlockStore::get_state_vector() const {
  StateVector sv;
  sv.reserve(clients.size());
  for (const auto& [client, list] : clients) sv.set(client, list.end_clock());
  for (const auto& [client, ranges] : skipped) {
    // For a client with placeholders, the start of its first skipped range replaces the list end.
    if (!ranges.empty()) sv.set(client, ranges[0].start);
  }
  return sv;
}

}  // namespace crdt
