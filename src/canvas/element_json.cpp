#include "canvas/element_json.h"

#include "crdt/fault.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"

namespace ostrel::canvas {

Result<nlohmann::json> element_map_json(const crdt::Doc& doc, const crdt::MapRef& elements) {
  const crdt::Transaction txn = doc.transact();
  // Stored content decides how deep shared types nest; a depth the conversion
  // refuses is this document's error, not a crash.
  try {
    return crdt::branch_to_json_value(elements.branch(), crdt::TypeKind::kMap, txn);
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

}  // namespace ostrel::canvas
