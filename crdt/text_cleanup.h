// Formatting clean-up at commit: when formatted text arrives from elsewhere or is
// deleted, format items can become redundant (a key set twice with nothing
// countable between, or set to the value already in force). This deletes them.

#ifndef CRDT_TEXT_CLEANUP_H_
#define CRDT_TEXT_CLEANUP_H_

#include "crdt/block.h"

namespace crdt {

class TransactionMut;

// Deletes the redundant format items around what txn inserted and deleted, in
// the same transaction. Texts that received a format item are cleaned in full;
// around other deleted items only the neighbouring format items are.
void cleanup_text_formatting(TransactionMut& txn);

// Cleans the format items from start up to the next countable live item: one
// that a later item of its key overrides, or that sets the value start_attrs
// already hold, is deleted. current_attrs, the attributes in force at current,
// follows the items before current: a deleted one's key returns to its start
// value. REQUIRES: start is an item of a text.
void cleanup_formatting_gap(TransactionMut& txn, ItemPtr start, ItemPtr current,
                            const FormatAttributes& start_attrs, FormatAttributes& current_attrs);

}  // namespace crdt

#endif  // CRDT_TEXT_CLEANUP_H_
