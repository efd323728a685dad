/*
 * Reads a document's primaryMode from the properties CRDT document in one transaction, falling
 * back to "page" when the properties document, the root map named doc_id or the key is missing.
 */
#include "storage/primary_mode.h"

#include "crdt/out.h"
#include "crdt/transaction.h"
#include "crdt/types/map.h"

namespace ostrel::storage {

std::string primary_mode(const std::optional<crdt::Doc>& properties, std::string_view doc_id) {
  if (!properties) return "page";
  const crdt::Transaction txn = properties->transact();
  const crdt::BranchPtr root = txn.store().get_root_type(doc_id);
  if (root == nullptr) return "page";
  const std::optional<crdt::Out> mode = crdt::MapRef(root).get(txn, "primaryMode");
  if (!mode) return "page";
  return mode->to_string(txn);
}

}  // namespace ostrel::storage
