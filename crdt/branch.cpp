/*
 * Creates branches, looks up map entries, names a branch for messages, and builds the path of keys
 * and indices from an ancestor down to a branch.
 */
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

Path Branch::relative_path(BranchPtr ancestor, BranchPtr target) {
  Path path;
  for (BranchPtr current = target;;) {
    ItemPtr item = current->item;
    if (item == nullptr) break;
    // Stops at a root branch, which has no item, or on reaching the ancestor.
    if (ancestor->item != nullptr && item->id == ancestor->item->id) break;
    BranchPtr parent = item->parent.as_branch();
    if (parent == nullptr) fault("Branch has no parent branch");
    if (item->parent_key) {
      path.push_front(item->parent_key);
    } else {
      uint32_t index = 0;
      for (ItemPtr it = parent->start; it != nullptr && it->id != item->id; it = it->right) {
        // The index counts the live countable elements before the item: items holding 2 and 3 live
        // elements give 5.
        if (it->is_countable() && !it->is_deleted()) index += it->len;
      }
      path.push_front(index);
    }
    current = parent;
  }
  return path;
}

}  // namespace crdt
