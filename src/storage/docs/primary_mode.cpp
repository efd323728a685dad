/*
 * Reads a document's "primaryMode" from the properties document's root map named by that
 * document's id, answering "page" when any step is missing. PrimaryModes computes that answer once
 * for every root type, so later lookups need neither the document nor a transaction.
 */
#include "storage/docs/primary_mode.h"

#include <vector>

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

PrimaryModes::PrimaryModes(const std::optional<crdt::Doc>& properties) {
  if (!properties) return;
  std::vector<std::string> names;
  {
    const crdt::Transaction txn = properties->transact();
    // The names are copied out and this transaction is closed before primary_mode runs, since
    // primary_mode opens its own transaction on the same document.
    for (const auto& [name, root] : txn.store().types) names.push_back(*name);
  }
  // Each mode as primary_mode gives it, so sharing changes no answer.
  for (std::string& name : names) {
    std::string mode = primary_mode(properties, name);
    modes_.emplace(std::move(name), std::move(mode));
  }
}

std::string PrimaryModes::of(std::string_view doc_id) const {
  const auto found = modes_.find(doc_id);
  // An id that had no root type when the map was built gets "page", as primary_mode would give it.
  return found != modes_.end() ? found->second : "page";
}

}  // namespace ostrel::storage
