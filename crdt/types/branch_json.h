// Reading a nested shared type as a plain value: as an Any or straight as JSON,
// recursing through the types it holds, never deeper than kMaxTypeDepth.

#ifndef CRDT_TYPES_BRANCH_JSON_H_
#define CRDT_TYPES_BRANCH_JSON_H_

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crdt/any.h"
#include "crdt/branch.h"

namespace crdt {

class Out;
class ReadTxn;

// The Any of branch read as a map (kind kMap), an array (kArray) or a text
// (kText), whatever kind it records: roots first seen in an update stay
// undefined until asked for by kind. Faults as Out::to_json.
Any branch_to_any(BranchPtr branch, TypeKind as, const ReadTxn& txn);

// any_to_json_value of branch_to_any's result, built without building and freeing
// an Any tree in between. Faults as Out::to_json.
nlohmann::json branch_to_json_value(BranchPtr branch, TypeKind as, const ReadTxn& txn);

// Faults exactly where branch_to_json_value would, without building anything: for
// readers that only need to know that a value converts.
void check_json_depth(BranchPtr branch, TypeKind as, const ReadTxn& txn);

// The JSON of one value as the conversion of a map or array writes it, for readers
// that walk a type entry by entry. Faults as Out::to_json.
nlohmann::json out_to_json_value(const Out& value, const ReadTxn& txn);

// Calls visit(key, value) for every live entry of the map `branch`, in no set order;
// value is null for an entry that holds no value, which a map's conversion writes as
// null. For readers that convert or compare a map entry by entry.
void visit_map_entries(BranchPtr branch, const std::function<void(std::string_view key, const Out* value)>& visit);

}  // namespace crdt

#endif  // CRDT_TYPES_BRANCH_JSON_H_
