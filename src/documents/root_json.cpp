#include "documents/root_json.h"

#include <string>
#include <utility>

#include "crdt/any.h"
#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/transaction.h"
#include "crdt/types/map.h"

namespace ostrel::documents {

Result<nlohmann::json> root_json(const crdt::Doc& doc, std::string_view name) {
  crdt::Any entries;
  {
    const crdt::Transaction txn = doc.transact();
    const crdt::BranchPtr root = txn.store().get_root_type(name);
    if (root == nullptr) return fail("Missing Yjs map: " + std::string(name));
    // Stored content decides how deep shared types nest; the conversion refuses
    // depths it cannot walk, and that is this document's error, not a crash.
    try {
      entries = crdt::MapRef(root).to_json(txn);
    } catch (const crdt::Fault& fault) {
      return fail(fault.what());
    }
  }
  return crdt::any_into_json_value(std::move(entries));
}

}  // namespace ostrel::documents
