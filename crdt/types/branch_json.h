// Reading a nested shared type as a plain value: as an Any or straight as JSON,
// recursing through the types it holds, never deeper than kMaxTypeDepth.

#ifndef CRDT_TYPES_BRANCH_JSON_H_
#define CRDT_TYPES_BRANCH_JSON_H_

#include <nlohmann/json.hpp>

#include "crdt/any.h"
#include "crdt/branch.h"

namespace crdt {

class ReadTxn;

// The Any of branch read as a map (kind kMap), an array (kArray) or a text
// (kText), whatever kind it records: roots first seen in an update stay
// undefined until asked for by kind. Faults as Out::to_json.
Any branch_to_any(BranchPtr branch, TypeKind as, const ReadTxn& txn);

// any_to_json_value of branch_to_any's result, built without building and freeing
// an Any tree in between. Faults as Out::to_json.
nlohmann::json branch_to_json_value(BranchPtr branch, TypeKind as, const ReadTxn& txn);

}  // namespace crdt

#endif  // CRDT_TYPES_BRANCH_JSON_H_
