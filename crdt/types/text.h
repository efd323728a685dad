// Texts: the shared type of a string with embedded values and formatting marks.
// TextRef inserts and removes by index in the document's offset kind and reads
// the plain string; the text:: operations place and clean up format items and
// split a text into formatted chunks. TextPrelim and DeltaPrelim are new texts.

#ifndef CRDT_TYPES_TEXT_H_
#define CRDT_TYPES_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/any.h"
#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/input.h"

namespace crdt {

// A new text holding a plain string.
class TextPrelim {
 public:
  explicit TextPrelim(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  // A new text branch, filled with the string once its item is integrated.
  Prelim into_prelim() &&;

  // Inserts the string into branch, a new text whose item is integrated.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  std::string text_;
};

// A new text given as delta steps: inserts (with attributes), deletes, retains.
class DeltaPrelim {
 public:
  struct Insert {
    In value;
    std::optional<FormatAttributes> attributes;
  };
  struct Delete {
    uint32_t len;
  };
  struct Retain {
    uint32_t len;
    std::optional<FormatAttributes> attributes;
  };
  using Step = std::variant<Insert, Delete, Retain>;

  DeltaPrelim() = default;
  explicit DeltaPrelim(std::vector<Step> steps) : steps_(std::move(steps)) {}

  const std::vector<Step>& steps() const { return steps_; }

  // Runs the steps on branch, a new text whose item is integrated.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  std::vector<Step> steps_;
};

// One chunk of a text diff: a run of text or one embedded value, with the
// attributes in force there (none when there are none).
struct Diff {
  Out value;
  std::optional<FormatAttributes> attributes;
};

// The handle of a text; a plain pointer to its branch, valid while it exists.
class TextRef {
 public:
  explicit TextRef(BranchPtr branch) : branch_(branch) {}

  BranchPtr branch() const { return branch_; }
  // The content length in the document's offset kind.
  uint32_t len(const ReadTxn&) const { return branch_->content_len; }

  // Inserts chunk at index; the new text carries the formatting in force there.
  void insert(TransactionMut& txn, uint32_t index, std::string_view chunk) const;

  // Removes len units from index on. Faults when fewer units follow.
  void remove_range(TransactionMut& txn, uint32_t index, uint32_t len) const;

  // The text of the live string items, in order.
  std::string get_string(const ReadTxn& txn) const;

  friend bool operator==(const TextRef&, const TextRef&) = default;

 private:
  BranchPtr branch_;
};

namespace text {

// The position index units into branch, splitting the item it falls inside; the
// attributes in force there are set. An index past the end gives the end.
ItemPosition find_position(BranchPtr branch, TransactionMut& txn, uint32_t index);

// Deletes len units of strings, embeds and nested types from pos on, then
// removes format items made redundant. Faults with "Couldn't remove {} elements
// from an array. Only {} of them were successfully removed." when fewer follow.
void remove(TransactionMut& txn, ItemPosition& pos, uint32_t len);

// Moves pos past deleted items and format items that attrs already sets.
void minimize_attr_changes(ItemPosition& pos, const FormatAttributes& attrs);

// Places format items for every attribute of attrs that differs from the one in
// force at pos; returns the values to restore after the formatted run.
FormatAttributes insert_attributes(BranchPtr branch, TransactionMut& txn, ItemPosition& pos,
                                   FormatAttributes attrs);

// Places format items that restore the attributes of restore after a run.
void insert_negated_attributes(BranchPtr branch, TransactionMut& txn, ItemPosition& pos,
                               FormatAttributes restore);

// Gives the len units from pos the attributes attrs.
void insert_format(BranchPtr branch, TransactionMut& txn, ItemPosition& pos, uint32_t len,
                   FormatAttributes attrs);

// Inserts value at pos carrying exactly the attributes attrs.
void insert_formatted(BranchPtr branch, TransactionMut& txn, ItemPosition& pos, const In& value,
                      FormatAttributes attrs);

// The item content of a text chunk: a string Any becomes string content, any
// other single Any an embed; shared types stay nested types.
Prelim chunk_content(const In& value);

// The text from first on as chunks of text and embedded values with their
// attributes; every live format item ends the chunk before it.
std::vector<Diff> diff_chunks(ItemPtr first);

}  // namespace text

}  // namespace crdt

#endif  // CRDT_TYPES_TEXT_H_
