#include "crdt/branch.h"

#include "crdt/block.h"
#include "crdt/fault.h"

namespace crdt {

std::unique_ptr<Branch> Branch::make(TypeRef type_ref) {
  auto branch = std::make_unique<Branch>();
  branch->type_ref = std::move(type_ref);
  return branch;
}

ItemPtr Branch::get(std::string_view key) const {
  auto it = map.find(key);
  return it != map.end() ? it->second : nullptr;
}

std::string Branch::debug_string() const {
  if (item != nullptr) return item->id.to_string();
  if (name) return "'" + *name + "'";
  fault("Could not get ID for branch");
}

}  // namespace crdt
