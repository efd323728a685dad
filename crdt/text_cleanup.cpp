/*
 * Deletes format items that a transaction left redundant. cleanup_text_formatting scans the
 * transaction's inserted and deleted ranges. A text that received a live format item, or lost one,
 * is rescanned in full by cleanup_text, gap by gap between live non-format items, through
 * cleanup_formatting_gap. A deleted non-format item in a text that holds formatting only has its
 * neighbouring run cleaned by cleanup_around. Neighbourhoods are cleaned before whole texts, and
 * whole texts are cleaned in the order first met.
 */
#include "crdt/text_cleanup.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/fault.h"
#include "crdt/format_attributes.h"
#include "crdt/id_set.h"
#include "crdt/transact.h"

namespace crdt {

namespace {

using KeySet = std::unordered_set<SharedString, SharedStringHash, SharedStringEq>;

// Null for a deleted item as well as for non-format content, so formats already deleted in this
// pass are skipped everywhere.
const FormatContent* live_format(const Item& item) {
  return item.is_deleted() ? nullptr : item.content.as_format();
}

// Texts in the order first met, so that a commit deletes in a reproducible order.
class TextSet {
 public:
  void add(BranchPtr branch) {
    // The insert's flag keeps each branch once in order_, at its first position.
    if (members_.insert(branch).second) order_.push_back(branch);
  }
  bool contains(BranchPtr branch) const { return members_.contains(branch); }
  const std::vector<BranchPtr>& order() const { return order_; }

 private:
  std::unordered_set<BranchPtr> members_;
  std::vector<BranchPtr> order_;
};

BranchPtr parent_branch(const Item& item) {
  BranchPtr branch = item.parent.as_branch();
  if (branch == nullptr) fault("Cannot clean formatting of an item without a parent type");
  return branch;
}

// Around one deleted item: of several format items of one key with nothing
// countable between them, only the rightmost stays.
void cleanup_around(TransactionMut& txn, ItemPtr item) {
  while (item->right != nullptr && !item->right->is_live_countable()) item = item->right;
  // Keys are collected walking leftward from the run's right end, so the first item met per key is
  // the rightmost. Example: b=1, i=1, b=2, deleted x gives b=2 and i=1 kept, and b=1 deleted.
  KeySet seen;
  // The walk stops at a live countable item or at the start of the list.
  for (; item != nullptr && !item->is_live_countable(); item = item->left) {
    const FormatContent* format = live_format(*item);
    if (format == nullptr) continue;
    if (seen.contains(format->key)) {
      txn.delete_item(item);
    } else {
      seen.insert(format->key);
    }
  }
}

}  // namespace

void cleanup_formatting_gap(TransactionMut& txn, ItemPtr start, ItemPtr current,
                            const FormatAttributes& start_attrs, FormatAttributes& current_attrs) {
  // For each key, the last live format item of the run that ends at the first live countable item
  // (end), or at the end of the list.
  std::unordered_map<SharedString, ItemPtr, SharedStringHash, SharedStringEq> end_formats;
  ItemPtr end = start;
  for (; end != nullptr && !end->is_live_countable(); end = end->right) {
    if (const FormatContent* format = live_format(*end)) end_formats[format->key] = end;
  }
  bool reached = false;
  for (ItemPtr item = start; item != nullptr; item = item->right) {
    // The end item is not part of the gap.
    if (end != nullptr && item->id == end->id) break;
    if (current != nullptr && item->id == current->id) reached = true;
    const FormatContent* format = live_format(*item);
    if (format == nullptr) continue;
    const Any& start_value = text::value_or_null(start_attrs, format->key);
    auto last = end_formats.find(format->key);
    // A format item is overridden when a later item of its key lies in the run. Example:
    // start_attrs empty, run bold=true, bold=null. The first is overridden and deleted; the second
    // sets null, the start value, and is deleted too.
    bool overridden = last == end_formats.end() || last->second->id != item->id;
    if (overridden || start_value == format->value) {
      txn.delete_item(item);
      // The attribute in force goes back to what it was at the start of the gap:
      // removed when it was unset there, else the start value.
      if (!reached && text::value_or_null(current_attrs, format->key) == format->value &&
          !(start_value == format->value)) {
        if (start_value.is_null()) {
          current_attrs.erase(format->key);
        } else {
          current_attrs.insert_or_assign(format->key, start_value);
        }
      }
    }
    // Only items before current shape current_attrs; an item deleted just above is skipped here.
    if (!reached && !item->is_deleted()) {
      text::update_current_attributes(current_attrs, format->key, format->value);
    }
  }
}

namespace {

// Every gap of the text, from its first item on.
void cleanup_text(TransactionMut& txn, BranchPtr branch) {
  FormatAttributes start_attrs;
  FormatAttributes current_attrs;
  ItemPtr start = branch->start;
  for (ItemPtr end = branch->start; end != nullptr; end = end->right) {
    // Live format items only change the attributes in force. Any other live item closes the gap
    // from start, then becomes the next start with a copy of the attributes.
    if (end->is_deleted()) continue;
    if (const FormatContent* format = end->content.as_format()) {
      text::update_current_attributes(current_attrs, format->key, format->value);
      continue;
    }
    cleanup_formatting_gap(txn, start, end, start_attrs, current_attrs);
    start_attrs = current_attrs;
    start = end;
  }
}

}  // namespace

void cleanup_text_formatting(TransactionMut& txn) {
  const BlockStore& blocks = txn.store().blocks;
  TextSet full;
  IdSet::BlockSlices inserted = txn.inserted_ranges.block_slices(blocks);
  while (std::optional<BlockSlice> slice = inserted.next()) {
    if (slice->kind != BlockSlice::Kind::kItem) continue;
    // parent_branch faults when an inserted format item has no branch parent.
    if (live_format(*slice->item) != nullptr) full.add(parent_branch(*slice->item));
  }

  std::vector<ItemPtr> neighbourhoods;
  IdSet::BlockSlices deleted = txn.delete_set.block_slices(blocks);
  while (std::optional<BlockSlice> slice = deleted.next()) {
    if (slice->kind != BlockSlice::Kind::kItem) continue;
    ItemPtr item = slice->item;
    BranchPtr branch = item->parent.as_branch();
    // Deletions in texts that never integrated a format item, or in texts already queued for a
    // full rescan, need no work here.
    if (branch == nullptr || !branch->holds_formatting || full.contains(branch)) continue;
    // A deleted format item can change what every later format in the text means, so the whole
    // text is rescanned.
    if (item->content.as_format() != nullptr) {
      full.add(branch);
    } else {
      neighbourhoods.push_back(item);
    }
  }

  // Neighbourhoods run before full texts.
  for (ItemPtr item : neighbourhoods) cleanup_around(txn, item);
  for (BranchPtr branch : full.order()) cleanup_text(txn, branch);
}

}  // namespace crdt
