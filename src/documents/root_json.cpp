#include "documents/root_json.h"

#include <string>

#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"

namespace ostrel::documents {

Result<nlohmann::json> root_json(const crdt::Doc& doc, std::string_view name) {
  const crdt::Transaction txn = doc.transact();
  const crdt::BranchPtr root = txn.store().get_root_type(name);
  if (root == nullptr) return fail("Missing Yjs map: " + std::string(name));
  // Stored content decides how deep shared types nest; the conversion refuses
  // depths it cannot walk, and that is this document's error, not a crash.
  try {
    return crdt::branch_to_json_value(root, crdt::TypeKind::kMap, txn);
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

}  // namespace ostrel::documents
