/*
 * Finds a document's entry in the root's "meta" "pages" array and writes now_ms into its
 * "updatedDate" in one write transaction. It returns only that change, encoded against the state
 * vector taken beforehand. text_id reads an entry's id whether the entry is a shared map or a
 * plain map value, and whether the id is shared text or a plain string.
 */
#include "storage/docs/registry_entry.h"

#include <chrono>
#include <optional>

#include "crdt/any.h"
#include "crdt/block_iter.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "storage/docs/doc_diff.h"

namespace ostrel::storage {
namespace {

using crdt::Out;

// The "id" of a registry value as the registry's JSON shows it, when that is a text.
std::optional<std::string> text_id(const crdt::ReadTxn& txn, const Out& value) {
  std::optional<Out> id;
  if (value.kind() == Out::Kind::kMap) {
    id = crdt::MapRef(value.as_branch()).get(txn, "id");
  } else if (const crdt::Any* plain = value.as_any(); plain != nullptr && plain->is_map()) {
    // A plain map's id is wrapped in Out so that both kinds of entry go through the same text
    // checks below.
    if (const crdt::Any* stored = plain->get("id"); stored != nullptr) id = Out(*stored);
  }
  if (!id) return std::nullopt;
  if (id->kind() == Out::Kind::kText) return crdt::TextRef(id->as_branch()).get_string(txn);
  if (const crdt::Any* plain = id->as_any(); plain != nullptr && plain->is_string()) return *plain->as_string();
  return std::nullopt;
}

}  // namespace

Result<std::vector<uint8_t>> touch_registry_entry(const crdt::Doc& root, std::string_view doc_id, double now_ms) {
  // Taken before any edit, so that encode_since returns exactly what this call inserts.
  const crdt::StateVector before = state_vector_of(root);
  {
    crdt::TransactionMut txn = root.transact_mut();
    const crdt::BranchPtr meta = txn.store().get_root_type("meta");
    if (meta == nullptr) return fail("Missing metadata");
    const std::optional<Out> pages = crdt::MapRef(meta).get(txn, "pages");
    if (!pages || pages->kind() != Out::Kind::kArray) return fail("Unsupported registry");
    crdt::BlockIter values = crdt::ArrayRef(pages->as_branch()).iter();
    std::optional<crdt::MapRef> entry;
    while (std::optional<Out> value = values.read_value(txn)) {
      // Values with no text id, or with another id, are passed over; the first match decides even
      // when it cannot be edited.
      if (text_id(txn, *value) != doc_id) continue;
      // A plain-value match ends the search with entry still empty, so a later shared map with the
      // same id is never used in its place.
      if (value->kind() != Out::Kind::kMap) break;
      entry = crdt::MapRef(value->as_branch());
      break;
    }
    if (!entry) return fail("Missing document registry entry");
    entry->insert(txn, "updatedDate", crdt::Any::floating(now_ms));
  }
  return encode_since(root, before);
}

double now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Whole milliseconds since the epoch stay far below 2^53, so the double holds the count exactly.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace ostrel::storage
