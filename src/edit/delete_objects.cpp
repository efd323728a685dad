/*
 * Deletes canvas objects in two stages. plan decides everything from the snapshot before any
 * write: it checks each requested id, adds every connector bound to a deleted id, and refuses the
 * whole call at the first unacceptable object. delete_canvas_objects then opens one mutable
 * transaction, removes each id from the element map and the blocks map, drops the ids from the
 * surface's child list and rewrites the members of frames that lose some. The keep sets let an id
 * found as both element and block leave only the map it was accepted under.
 */
#include "edit/delete_objects.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "canvas/canvas_blocks.h"
#include "canvas/canvas_state.h"
#include "canvas/element_store.h"
#include "canvas/protections.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"

namespace ostrel::edit {

using canvas::CanvasState;
using canvas::elements;
using canvas::frame_child_ids;
using canvas::is_frame;
using canvas::load_canvas_state;
using canvas::Protections;

namespace {

using IdSet = std::unordered_set<std::string>;

// Frame membership is stored either under this single key or as one flattened key per member,
// "prop:childElementIds.<id>"; rewrite_frames clears both forms.
constexpr std::string_view kMembers = "prop:childElementIds";
constexpr std::string_view kMemberPrefix = "prop:childElementIds.";

// Returns an empty string for a non-object, a missing key or a non-string value, so a type test
// against a name fails for such input.
std::string text_of(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_deletable_element(const nlohmann::json& element) {
  const std::string type = text_of(element, "type");
  return type == "shape" || type == "connector" || type == "brush";
}

// The "id" inside a connector's "source" or "target", when it is a text.
std::optional<std::string> bound_id(const nlohmann::json& connector, const char* end) {
  const auto it = connector.find(end);
  if (it == connector.end() || !it->is_object()) return std::nullopt;
  const auto id = it->find("id");
  if (id == it->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Accepts only a block whose "sys:version" is the integer 1 (a stored 1.0 fails is_number_integer)
// and whose "sys:children" exists as an empty array; a missing children field is refused too.
Result<void> check_block(const nlohmann::json& block, const std::string& id) {
  const auto version = block.find("sys:version");
  if (version == block.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return fail("Unsupported canvas block version for " + id);
  }
  const auto children = block.find("sys:children");
  if (children == block.end() || !children->is_array() || !children->empty()) {
    return fail("Cannot delete a canvas block with nested document blocks");
  }
  return {};
}

// What the checks accepted: the deletion set, and the ids that are to stay under the
// other map because they were accepted under one only (ids shared by an element and a
// block, which the app itself never writes).
struct Deletion {
  // Every id to remove: the requested ones, including any that name nothing, plus the bound
  // connectors.
  IdSet ids;
  // Ids accepted as blocks that also name an element; that element stays.
  IdSet keep_element;
  // Ids accepted as elements, or added as bound connectors, that also name a block; that block
  // stays.
  IdSet keep_block;
};

// An id naming neither an element nor a block passes the checks and stays in ids. Element
// acceptance wins: a shape id that is also a block is deleted as an element only; otherwise the
// block must be listed among the surface's children and be a canvas block. The type test precedes
// the protection test, so an unsupported object reports that error even when protected.
Result<Deletion> plan(const CanvasState& state, const std::vector<std::string>& ids) {
  Deletion deletion;
  deletion.ids.insert(ids.begin(), ids.end());
  const Protections protections(state);
  for (const std::string& id : ids) {
    const auto element = state.elements.find(id);
    const auto block = state.blocks.find(id);
    const bool is_element = element != state.elements.end();
    const bool is_block = block != state.blocks.end();
    if (!is_element && !is_block) continue;
    const bool as_element = is_element && is_deletable_element(*element);
    const bool as_block = !as_element && is_block && state.surface_children.contains(id) &&
                          canvas::is_canvas_block(*block);
    if (!as_element && !as_block) {
      return fail("Canvas element " + id + " is missing or unsupported; note/page/surface deletion is forbidden");
    }
    if (auto checked = protections.check_editable(id); !checked) return std::unexpected(checked.error());
    if (as_block) {
      if (auto checked = check_block(*block, id); !checked) return std::unexpected(checked.error());
      if (is_element) deletion.keep_element.insert(id);
    } else if (is_block) {
      deletion.keep_block.insert(id);
    }
  }
  // One pass in id order; a connector bound to one added earlier in the pass goes too.
  for (const auto& [id, element] : state.elements.items()) {
    if (text_of(element, "type") != "connector") continue;
    const auto source = bound_id(element, "source");
    const auto target = bound_id(element, "target");
    // Only ends whose "id" is text count; a connector is taken when either end is in the set, and
    // it must pass the protection check itself or the whole call fails.
    const bool bound = (source && deletion.ids.contains(*source)) || (target && deletion.ids.contains(*target));
    if (!bound) continue;
    if (auto checked = protections.check_editable(id); !checked) return std::unexpected(checked.error());
    deletion.ids.insert(id);
    if (state.blocks.contains(id)) deletion.keep_block.insert(id);
  }
  return deletion;
}

// Walks the surface block's "sys:children" array, recording the position of each child whose text
// is a deleted id whose block is not kept, then removes those positions. Fails when the surface or
// its children array is missing or of another kind.
Result<void> remove_surface_children(crdt::TransactionMut& txn, const crdt::MapRef& blocks, const CanvasState& state,
                                     const Deletion& deletion) {
  const std::optional<crdt::Out> surface = blocks.get(txn, state.surface_id);
  if (!surface) return fail("Missing surface");
  if (surface->kind() != crdt::Out::Kind::kMap) return fail("Invalid surface");
  const std::optional<crdt::Out> children = crdt::MapRef(surface->as_branch()).get(txn, "sys:children");
  if (!children) return fail("Missing surface children");
  if (children->kind() != crdt::Out::Kind::kArray) return fail("Invalid surface children");
  const crdt::ArrayRef array(children->as_branch());
  std::vector<uint32_t> positions;
  crdt::BlockIter it = array.iter();
  for (uint32_t position = 0;; ++position) {
    const std::optional<crdt::Out> child = it.read_value(txn);
    if (!child) break;
    const std::string id = child->to_string(txn);
    if (deletion.ids.contains(id) && !deletion.keep_block.contains(id)) positions.push_back(position);
  }
  // From the last to the first, so the positions still to come stay valid.
  for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
    array.remove_range(txn, *position, 1);
  }
  return {};
}

// Runs over the snapshot's frames, skipping those whose block is itself removed. Members come from
// the snapshot, and any member in the deletion set is dropped. Example: members a, b, c with b
// deleted end as keys "prop:childElementIds.a" and "prop:childElementIds.c", each true, after
// every old membership key is removed. A frame losing no member is not touched.
Result<void> rewrite_frames(crdt::TransactionMut& txn, const crdt::MapRef& blocks, const CanvasState& state,
                            const Deletion& deletion) {
  for (const auto& [id, block] : state.blocks.items()) {
    if (!is_frame(block) || (deletion.ids.contains(id) && !deletion.keep_block.contains(id))) continue;
    const std::vector<std::string> members = frame_child_ids(block);
    std::vector<std::string> kept;
    for (const std::string& member : members) {
      if (!deletion.ids.contains(member)) kept.push_back(member);
    }
    if (kept.size() == members.size()) continue;
    const std::optional<crdt::Out> frame = blocks.get(txn, id);
    if (!frame || frame->kind() != crdt::Out::Kind::kMap) return fail("Invalid frame " + id);
    const crdt::MapRef map(frame->as_branch());
    std::vector<std::string> membership_keys;
    crdt::MapKeys keys = map.keys(txn);
    // Keys are gathered in full before any removal, so the map is not changed during the walk over
    // its keys.
    while (const auto key = keys.next()) {
      if (*key == kMembers || key->starts_with(kMemberPrefix)) membership_keys.emplace_back(*key);
    }
    for (const std::string& key : membership_keys) map.remove(txn, key);
    for (const std::string& member : kept) map.insert(txn, std::string(kMemberPrefix) + member, true);
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> delete_canvas_objects(const crdt::Doc& doc, const std::vector<std::string>& ids) {
  const auto state = load_canvas_state(doc, canvas::SnapshotParts::kForChecks);
  if (!state) return std::unexpected(state.error());
  return delete_canvas_objects(doc, *state, ids);
}

// All refusals come from plan, before the transaction opens, so they leave doc unchanged.
Result<std::vector<std::string>> delete_canvas_objects(const crdt::Doc& doc, const CanvasState& state,
                                                       const std::vector<std::string>& ids) {
  auto deletion = plan(state, ids);
  if (!deletion) return std::unexpected(deletion.error());

  const auto element_map = elements(doc);
  if (!element_map) return std::unexpected(element_map.error());
  crdt::TransactionMut txn = doc.transact_mut();
  const crdt::BranchPtr blocks_branch = txn.store().get_root_type("blocks");
  if (blocks_branch == nullptr) return fail("Missing blocks");
  const crdt::MapRef blocks(blocks_branch);

  for (const std::string& id : deletion->ids) {
    if (!deletion->keep_element.contains(id)) element_map->remove(txn, id);
    if (!deletion->keep_block.contains(id)) blocks.remove(txn, id);
  }
  if (auto removed = remove_surface_children(txn, blocks, state, *deletion); !removed) {
    return std::unexpected(removed.error());
  }
  if (auto rewritten = rewrite_frames(txn, blocks, state, *deletion); !rewritten) {
    return std::unexpected(rewritten.error());
  }
  // std::string ordering sorts the result ascending by bytes, whatever the set's iteration order.
  std::vector<std::string> deleted(deletion->ids.begin(), deletion->ids.end());
  std::sort(deleted.begin(), deleted.end());
  return deleted;
}

}  // namespace ostrel::edit
