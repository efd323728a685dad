/*
 * Erases whole brush strokes. After the request check it loads a snapshot without surface elements
 * and refuses canvases holding a group or with unsound frame membership. It then gathers ids from
 * the explicit list and from the swept path into one set. An explicit id that fails the lock check
 * aborts the whole call, while locked strokes hit by the sweep are only collected as skipped. The
 * sorted ids then go to delete_canvas_objects, the only step that writes.
 */
#include "edit/erase_strokes.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "canvas/canvas_state.h"
#include "canvas/protections.h"
#include "drawing/eraser_sweep.h"
#include "edit/delete_objects.h"
#include "params/id_rule.h"

namespace ostrel::edit {
namespace {

// False for anything that is not a JSON object, so a malformed element is never taken for a brush
// or a group.
bool has_type(const nlohmann::json& value, const char* type) {
  if (!value.is_object()) return false;
  const auto it = value.find("type");
  return it != value.end() && *it == type;
}

}  // namespace

Result<nlohmann::json> erase_strokes(const crdt::Doc& doc, const EraseCanvas& request) {
  if (auto checked = drawing::check_erase_request(request); !checked) return std::unexpected(checked.error());
  auto state = canvas::load_canvas_state(doc, canvas::SnapshotParts::kWithoutSurfaceElements);
  if (!state) return std::unexpected(state.error());
  for (const auto& [id, element] : state->elements.items()) {
    if (has_type(element, "group")) return fail("Erasing grouped canvases is not supported; ungroup in Ostrel first");
  }
  if (auto sound = canvas::check_frame_membership(*state); !sound) return std::unexpected(sound.error());
  const canvas::Protections protections(*state);

  std::unordered_set<std::string> erase;
  for (const std::string& id : request.stroke_ids) {
    if (!is_valid_id(id)) return fail("Invalid brush ID: " + id);
    const auto element = state->elements.find(id);
    // An id found in neither elements nor blocks names nothing and is skipped. A block without an
    // element, or an element of another type, fails.
    if (element == state->elements.end() && !state->blocks.contains(id)) continue;
    if (element == state->elements.end() || !has_type(*element, "brush")) {
      return fail("Eraser stroke ID " + id + " does not reference a brush");
    }
    if (auto editable = protections.check_editable(id); !editable) return std::unexpected(editable.error());
    erase.insert(id);
  }

  std::vector<std::string> skipped;
  if (!request.path.empty()) {
    auto hits = drawing::swept_brush_ids(state->elements, request.path, request.radius);
    if (!hits) return std::unexpected(hits.error());
    for (std::string& id : *hits) {
      if (protections.check_editable(id)) {
        erase.insert(std::move(id));
      } else {
        skipped.push_back(std::move(id));
      }
    }
  }
  std::ranges::sort(skipped);

  // The set already dropped ids named both explicitly and by the sweep. Sorting makes the order
  // handed to the deletion independent of set iteration.
  std::vector<std::string> ids(erase.begin(), erase.end());
  std::ranges::sort(ids);
  // Nothing was written since the snapshot, so the deletion may decide on it too.
  auto deleted = delete_canvas_objects(doc, *state, ids);
  if (!deleted) return std::unexpected(deleted.error());
  return nlohmann::json{{"deletedIds", *deleted}, {"skippedLockedIds", skipped}, {"wholeStrokeErasure", true}};
}

}  // namespace ostrel::edit
