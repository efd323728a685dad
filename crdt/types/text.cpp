/*
 * Edits and reads a shared text whose items are strings, embeds, nested types and format items
 * that switch an attribute on or off for what follows. Every edit first gets an ItemPosition from
 * find_position. That position comes from the branch's marker when the text holds no formatting,
 * or else from a walk from the first item that collects the attributes in force. The other
 * operations then move that same position rightwards with forward, which keeps index and current
 * attributes in step. Formatted inserts and range formatting place opening format items, do their
 * work, then place items that restore the earlier values; remove deletes format items the deletion
 * left redundant.
 */
#include "crdt/types/text.h"

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "crdt/block_iter.h"
#include "crdt/fault.h"

namespace crdt {

namespace {

// Kind tests look at an item's content only, so a deleted item still answers by its kind.
bool is_format(const Item& item) { return item.content.kind() == ItemContent::Kind::kFormat; }
bool is_string(const Item& item) { return item.content.kind() == ItemContent::Kind::kString; }
bool is_embed(const Item& item) { return item.content.kind() == ItemContent::Kind::kEmbed; }
bool is_type(const Item& item) { return item.content.kind() == ItemContent::Kind::kType; }

// Creates the attribute map on first use, so positions built without one, such as those from the
// marker path, can still take format updates.
FormatAttributes& attrs_of(ItemPosition& pos) {
  if (!pos.current_attrs) pos.current_attrs = std::make_unique<FormatAttributes>();
  return *pos.current_attrs;
}

// Moves pos past its right item, applying a live format item to the attributes
// in force; false when there is no right item.
bool forward(ItemPosition& pos) {
  ItemPtr r = pos.right;
  if (r == nullptr) return false;
  // Deleted items are passed without changing index or attributes. Among live items, only strings
  // and embeds add their len to index, and nested types add nothing.
  if (!r->is_deleted()) {
    if (is_string(*r) || is_embed(*r)) {
      pos.index += r->len;
    } else if (const FormatContent* format = r->content.as_format()) {
      text::update_current_attributes(attrs_of(pos), format->key, format->value);
    }
  }
  pos.left = r;
  pos.right = r->right;
  return true;
}

// Adds null for every attribute in force at pos that attrs lacks.
void unset_missing(const ItemPosition& pos, FormatAttributes& attrs) {
  if (!pos.current_attrs) return;
  for (const auto& [key, value] : *pos.current_attrs) {
    // For example, with {bold: true} in force and attrs {italic: true}, attrs becomes {italic:
    // true, bold: null}, so a run inserted with attrs does not inherit bold.
    if (!attrs.contains(key)) attrs.emplace(key, Any::null());
  }
}

// Splits item after its first units (in the document's offset kind) and returns
// the first part; no split when the units reach the item's end.
void split_after(TransactionMut& txn, ItemPtr item, uint32_t units) {
  // The units are converted to an offset into the item's len. An offset of 0, or one at or past
  // len, falls on an edge and nothing is split; otherwise a failed split faults.
  uint32_t offset = clock_offset(*item, units, txn.store().offset_kind);
  if (offset == 0 || offset >= item->len) return;
  if (txn.store().blocks.split_block(item, offset, OffsetKind::kUtf16) == nullptr) {
    fault("Cannot split a text item");
  }
}

// The position the walk from the first item gives for index (> 0) in a text
// without format items, found from the branch's marker: the live item L with
// start(L) < index <= start(L) + len(L), where start counts the live units before
// an item; L is split at index and becomes the marker. Past the end, the position
// after the last item. None when the marker disagrees with the items.
std::optional<ItemPosition> find_from_marker(BranchPtr branch, TransactionMut& txn, uint32_t index) {
  OffsetKind kind = txn.store().offset_kind;
  ItemPtr item = branch->marker.item;
  uint32_t start = branch->marker.index;
  // With no marker the count starts at the first item with start 0.
  if (item == nullptr) {
    item = branch->start;
    start = 0;
  }
  ItemPosition pos{.parent = TypePtr::branch(branch)};
  // When index is at or before the marker's start, the walk steps left, taking each live countable
  // item's length off start, until an item begins before index. Running off the left end means the
  // marker was wrong.
  if (start >= index) {
    while (start >= index) {
      item = item->left;
      if (item == nullptr) return std::nullopt;
      if (item->is_live_countable()) start -= item->content.len(kind);
    }
  } else {
    // When index is past the marker's start, the walk steps right, adding each live countable
    // item's length, until index falls within an item or at its end.
    while (true) {
      if (item->is_live_countable()) {
        uint32_t d = item->content.len(kind);
        if (index - start <= d) break;
        start += d;
      }
      if (item->right == nullptr) {
        pos.left = item;
        return pos;
      }
      item = item->right;
    }
  }
  // For example, an item holding "hello" with start 3 and index 5 gives 5 - 3 = 2 < 5, so it is
  // split into "he" and "llo" and the position falls between them. Index 8 gives 5, so there is no
  // split and the position comes after the whole item.
  if (index - start < item->content.len(kind)) split_after(txn, item, index - start);
  pos.left = item;
  pos.right = item->right;
  // A split that cuts a character above U+FFFF may clear the marker; start(item)
  // stays all the same.
  branch->marker = SequenceMarker{item, start};
  return pos;
}

// Creates a format item (key, value) at pos and moves pos past it.
void place_format(BranchPtr branch, TransactionMut& txn, ItemPosition& pos, const SharedString& key,
                  const Any& value) {
  // The item goes between pos.left and pos.right. forward then passes it, so the new value enters
  // pos's attributes and pos.left becomes the format item.
  ItemPosition at{.parent = TypePtr::branch(branch), .left = pos.left, .right = pos.right};
  ItemPtr item = txn.create_item(at, Prelim(ItemContent::format(key, value)), nullptr);
  if (item == nullptr) fault("Cannot create a format item");
  pos.right = item;
  forward(pos);
}

}  // namespace

// TextPrelim and DeltaPrelim

Prelim TextPrelim::into_prelim() && {
  // The callback owns the moved prelim and fills the branch once the branch's item is integrated.
  return Prelim(ItemContent::type(Branch::make(TypeRef::text())),
                [prelim = std::move(*this)](TransactionMut& txn, BranchPtr branch) {
                  prelim.integrate(txn, branch);
                });
}

void TextPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  // An empty string adds nothing; otherwise the string is appended at the branch's content length,
  // its end.
  if (text_.empty()) return;
  TextRef(branch).insert(txn, branch->content_len, text_);
}

void DeltaPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  // The position starts before the first item with an empty attribute map, so the first step sees
  // no attributes in force.
  ItemPosition pos{.parent = TypePtr::branch(branch),
                   .left = nullptr,
                   .right = branch->start,
                   .index = 0,
                   .current_attrs = std::make_unique<FormatAttributes>()};
  // Steps run in order on one shared position. An insert leaves it after the new content, a delete
  // after the removed units, and a retain after the len units it formats; a retain without
  // attributes mostly just moves past them.
  for (const Step& step : steps_) {
    if (const auto* insert = std::get_if<Insert>(&step)) {
      text::insert_formatted(branch, txn, pos, insert->value,
                             insert->attributes.value_or(FormatAttributes()));
    } else if (const auto* del = std::get_if<Delete>(&step)) {
      text::remove(txn, pos, del->len);
    } else {
      const auto& retain = std::get<Retain>(step);
      text::insert_format(branch, txn, pos, retain.len,
                          retain.attributes.value_or(FormatAttributes()));
    }
  }
}

// TextRef

// Both edits change the sequence only right of the position's left item, so a
// marker on that item stays true and is kept for the next edit.
void TextRef::insert(TransactionMut& txn, uint32_t index, std::string_view chunk) const {
  if (chunk.empty()) return;
  // The marker is read after find_position, which may have replaced or cleared it.
  ItemPosition pos = text::find_position(branch_, txn, index);
  SequenceMarker marker = branch_->marker;
  bool keep = marker.item != nullptr && marker.item == pos.left;
  while (pos.right != nullptr && pos.right->is_deleted()) forward(pos);
  txn.create_item(pos, Prelim(ItemContent::string(chunk)), nullptr);
  if (keep) branch_->marker = marker;
}

void TextRef::remove_range(TransactionMut& txn, uint32_t index, uint32_t len) const {
  ItemPosition pos = text::find_position(branch_, txn, index);
  SequenceMarker marker = branch_->marker;
  bool keep = marker.item != nullptr && marker.item == pos.left;
  text::remove(txn, pos, len);
  if (keep) branch_->marker = marker;
}

std::string TextRef::get_string(const ReadTxn&) const {
  std::string result;
  for (ItemPtr item = branch_->start; item != nullptr; item = item->right) {
    if (item->is_deleted()) continue;
    if (std::optional<std::string_view> text = item->content.as_string()) result += *text;
  }
  return result;
}

namespace text {

ItemPosition find_position(BranchPtr branch, TransactionMut& txn, uint32_t index) {
  // Format items before the position decide its attributes, so a text holding
  // them is walked from its first item.
  if (index > 0 && branch->start != nullptr && !branch->holds_formatting) {
    if (std::optional<ItemPosition> pos = find_from_marker(branch, txn, index)) return std::move(*pos);
    // The marker disagreed with the items, so it is cleared and the position is found by the full
    // walk below.
    branch->marker = SequenceMarker();
  }
  ItemPosition pos{.parent = TypePtr::branch(branch), .left = nullptr, .right = branch->start};
  // Holds, per attribute name, the last live format item passed with a non-null value; a null
  // value ends the attribute, so its key is dropped.
  std::unordered_map<SharedString, ItemPtr, SharedStringHash, SharedStringEq> formats;
  OffsetKind kind = txn.store().offset_kind;
  uint32_t remaining = index;
  // The walk stops as soon as index units are passed, so format items directly right of the
  // position are not counted. Index 0 leaves the position before the first item with no
  // attributes.
  while (pos.right != nullptr && remaining > 0) {
    ItemPtr right = pos.right;
    if (!right->is_deleted()) {
      if (const FormatContent* format = right->content.as_format()) {
        if (format->value.is_null()) {
          formats.erase(format->key);
        } else {
          formats.insert_or_assign(format->key, right);
        }
      } else {
        // Every other live item, nested types included, counts its length in the offset kind.
        uint32_t d = right->content.len(kind);
        if (remaining < d) {
          // The item is cut after remaining units. right then keeps only the first part, and
          // right->right, read below, is the second part, so the position falls inside the old
          // item.
          split_after(txn, right, remaining);
          remaining = 0;
        } else {
          remaining -= d;
        }
      }
    }
    pos.left = right;
    pos.right = right->right;
  }
  // Each remembered item's value is applied; the order does not matter, since each key holds one
  // value.
  for (const auto& [name, item] : formats) {
    if (const FormatContent* format = item->content.as_format()) {
      update_current_attributes(attrs_of(pos), name, format->value);
    }
  }
  return pos;
}

void remove(TransactionMut& txn, ItemPosition& pos, uint32_t len) {
  // start and start_attrs record the first item and the attributes in force before the deletion,
  // for the clean-up pass below.
  ItemPtr start = pos.right;
  std::optional<FormatAttributes> start_attrs;
  if (pos.current_attrs) start_attrs = *pos.current_attrs;
  OffsetKind kind = txn.store().offset_kind;
  uint32_t remaining = len;
  while (pos.right != nullptr && remaining > 0) {
    ItemPtr item = pos.right;
    // Strings, embeds and nested types count toward len. Format items and deleted items are passed
    // by forward, which applies live format items, so current_attrs ends as the attributes in
    // force after the deleted range.
    if (!item->is_deleted() && (is_string(*item) || is_embed(*item) || is_type(*item))) {
      uint32_t d = item->content.len(kind);
      if (remaining >= d) {
        txn.delete_item(item);
        remaining -= d;
      } else {
        // Fewer units remain than the item holds, so the item is split and only its first
        // remaining units are deleted.
        split_after(txn, item, remaining);
        txn.delete_item(item);
        remaining = 0;
      }
    }
    forward(pos);
  }
  if (remaining > 0) {
    fault("Couldn't remove " + std::to_string(len) + " elements from an array. Only " +
          std::to_string(len - remaining) + " of them were successfully removed.");
  }
  // Clean-up needs both attribute snapshots; with nothing right of the start or no attributes
  // tracked, the function ends here.
  if (start == nullptr || !start_attrs || !pos.current_attrs) return;
  FormatAttributes end_attrs = *pos.current_attrs;
  ItemPtr end = pos.right;
  // end_attrs takes in the format items between the range and the next string or embed, so it
  // holds the attributes that the following content sees. The first string or embed stops the walk
  // even when it is deleted.
  for (; end != nullptr; end = end->right) {
    if (is_string(*end) || is_embed(*end)) break;
    if (end->is_deleted()) continue;
    if (const FormatContent* format = end->content.as_format()) {
      update_current_attributes(end_attrs, format->key, format->value);
    }
  }
  // Each live format item from the start up to end is deleted when it no longer reaches content
  // with its value, or when it only repeats the value before the range. For example, removing the
  // run bold=true, "x", bold=null with bold absent on both sides: bold=true differs from the end's
  // null and bold=null equals the start's null, so both are deleted.
  for (ItemPtr item = start; item != nullptr; item = item->right) {
    if (end != nullptr && item->id == end->id) break;
    if (item->is_deleted()) continue;
    const FormatContent* format = item->content.as_format();
    if (format == nullptr) continue;
    const Any& e = value_or_null(end_attrs, format->key);
    const Any& s = value_or_null(*start_attrs, format->key);
    if (!(format->value == e) || format->value == s) txn.delete_item(item);
  }
}

void minimize_attr_changes(ItemPosition& pos, const FormatAttributes& attrs) {
  // Passes deleted items and format items that already set a key of attrs to the same value.
  // forward applies them, so insert_attributes then finds those values in force. Any other item
  // stops the walk; with attrs empty, only deleted items are passed.
  while (pos.right != nullptr) {
    ItemPtr right = pos.right;
    bool pass = right->is_deleted();
    if (!pass && !attrs.empty()) {
      if (const FormatContent* format = right->content.as_format()) {
        auto it = attrs.find(format->key);
        pass = it != attrs.end() && it->second == format->value;
      }
    }
    if (!pass) return;
    forward(pos);
  }
}

FormatAttributes insert_attributes(BranchPtr branch, TransactionMut& txn, ItemPosition& pos,
                                   FormatAttributes attrs) {
  // For each attribute that differs from the one in force (null when none), the old value is kept
  // for restoring and a format item sets the new one. For example, {bold: true} in force with
  // attrs {bold: null, italic: true} places bold=null and italic=true and returns {bold: true,
  // italic: null}.
  FormatAttributes restore;
  restore.reserve(attrs.size());
  for (const auto& [key, value] : attrs) {
    Any current = pos.current_attrs ? value_or_null(*pos.current_attrs, key) : Any::null();
    if (value == current) continue;
    restore.insert_or_assign(key, current);
    place_format(branch, txn, pos, key, value);
  }
  return restore;
}

void insert_negated_attributes(BranchPtr branch, TransactionMut& txn, ItemPosition& pos,
                               FormatAttributes restore) {
  // Existing format items right of the run that already set a restore value are passed and dropped
  // from restore rather than duplicated. Deleted items are passed too; any other item, or a format
  // item with a different value, stops the walk.
  while (pos.right != nullptr) {
    ItemPtr right = pos.right;
    if (!right->is_deleted()) {
      const FormatContent* format = right->content.as_format();
      if (format == nullptr) break;
      auto it = restore.find(format->key);
      if (it == restore.end() || !(it->second == format->value)) break;
      restore.erase(it);
    }
    forward(pos);
  }
  // Format items for what is left are placed at the stopping point, in the map's iteration order.
  for (const auto& [key, value] : restore) place_format(branch, txn, pos, key, value);
}

void insert_format(BranchPtr branch, TransactionMut& txn, ItemPosition& pos, uint32_t len,
                   FormatAttributes attrs) {
  minimize_attr_changes(pos, attrs);
  FormatAttributes restore = insert_attributes(branch, txn, pos, attrs);
  OffsetKind kind = txn.store().offset_kind;
  while (pos.right != nullptr) {
    ItemPtr right = pos.right;
    // Once len units are done, the walk goes on only while something remains to be restored and
    // the next item is deleted or a format item, so such items fold into restore.
    if (len == 0 && (restore.empty() || !(right->is_deleted() || is_format(*right)))) break;
    if (!right->is_deleted()) {
      // A format item in the range that sets a key of attrs is deleted. If it equals the new
      // value, nothing is left to restore for that key; if it differs, its value becomes the one
      // to restore after the run.
      if (const FormatContent* format = right->content.as_format()) {
        auto it = attrs.find(format->key);
        if (it != attrs.end()) {
          if (it->second == format->value) {
            restore.erase(format->key);
          } else {
            restore.insert_or_assign(format->key, format->value);
          }
          txn.delete_item(right);
        }
      } else {
        // Strings are measured in the offset kind; embeds and nested types by their item len.
        uint32_t d = is_string(*right) ? right->content.len(kind) : right->len;
        // For example, len 2 on an item "hello" cuts it into "he" and "llo", and the position
        // stops between them without passing the first part through forward. When no cut is
        // possible, len is zeroed and the whole item is passed.
        if (len < d) {
          uint32_t offset = is_string(*right) ? clock_offset(*right, len, kind) : len;
          if (offset > 0 && offset < right->len) {
            pos.right = txn.store().blocks.split_block(right, offset, OffsetKind::kUtf16);
            pos.left = right;
            break;
          }
          len = 0;
        } else {
          len -= d;
        }
      }
    }
    if (!forward(pos)) break;
  }
  insert_negated_attributes(branch, txn, pos, std::move(restore));
}

void insert_formatted(BranchPtr branch, TransactionMut& txn, ItemPosition& pos, const In& value,
                      FormatAttributes attrs) {
  // Every attribute in force that attrs lacks is set to null, so the value carries exactly attrs.
  unset_missing(pos, attrs);
  minimize_attr_changes(pos, attrs);
  FormatAttributes restore = insert_attributes(branch, txn, pos, std::move(attrs));
  // create_item gets a separate position. On success pos is moved past the new item, which adds
  // its len to index for strings and embeds.
  ItemPosition at{.parent = TypePtr::branch(branch), .left = pos.left, .right = pos.right};
  if (ItemPtr item = txn.create_item(at, chunk_content(value), nullptr)) {
    pos.right = item;
    forward(pos);
  }
  // Restoring runs even when create_item gave no item.
  insert_negated_attributes(branch, txn, pos, std::move(restore));
}

Prelim chunk_content(const In& value) {
  // Only a content of exactly one Any is rewritten: a string becomes string content and any other
  // value an embed. Other contents, such as shared types, are returned unchanged.
  Prelim prelim = value.into_prelim();
  std::optional<std::span<const Any>> list = prelim.content.as_any();
  if (!list || list->size() != 1) return prelim;
  const Any& single = list->front();
  if (const std::string* text = single.as_string()) return Prelim(ItemContent::string(*text));
  return Prelim(ItemContent::embed(single));
}

std::vector<Diff> diff_chunks(ItemPtr first) {
  // Consecutive live strings are gathered in pending. A live format item, embedded value or nested
  // type closes the pending run with the attributes in force, and each embedded value or nested
  // type becomes a chunk of its own.
  std::vector<Diff> chunks;
  std::string pending;
  FormatAttributes attrs;
  auto current_attrs = [&]() -> std::optional<FormatAttributes> {
    if (attrs.empty()) return std::nullopt;
    return attrs;
  };
  auto flush = [&]() {
    if (pending.empty()) return;
    chunks.push_back(Diff{Out(Any::string(std::move(pending))), current_attrs()});
    pending.clear();
  };
  for (ItemPtr item = first; item != nullptr; item = item->right) {
    if (item->is_deleted()) continue;
    if (const FormatContent* format = item->content.as_format()) {
      // A format item always ends the run, even when it leaves the attributes unchanged. For
      // example, "ab", bold=true, "c" gives ("ab", none) then ("c", {bold: true}).
      flush();
      update_current_attributes(attrs, format->key, format->value);
    } else if (std::optional<std::string_view> text = item->content.as_string()) {
      pending += *text;
    } else if (is_embed(*item) || is_type(*item)) {
      flush();
      // Only the content's first value is taken.
      if (std::optional<Out> value = item->content.get_first()) {
        chunks.push_back(Diff{std::move(*value), current_attrs()});
      }
    }
  }
  flush();
  return chunks;
}

}  // namespace text

}  // namespace crdt
