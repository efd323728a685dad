#include "edit/canvas_edit.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "canvas/block_props.h"
#include "canvas/canvas_state.h"
#include "canvas/connector.h"
#include "canvas/element_json.h"
#include "canvas/element_store.h"
#include "canvas/layer_index.h"
#include "canvas/protections.h"
#include "canvas/shape.h"
#include "drawing/free_curve.h"
#include "drawing/pen_stroke.h"
#include "edit/canvas_block_upsert.h"
#include "edit/delete_objects.h"
#include "edit/edit_validation.h"
#include "params/limits.h"

namespace ostrel::edit {

using canvas::BlockProps;
using canvas::frame_block_props;
using canvas::kFrameFlavour;
using canvas::link_card_props;
using drawing::brush_props;
using drawing::curve_props;

namespace {

// Node boxes are all settled before any node is written, so a failing node leaves
// the document untouched. What the node gives replaces its existing box's position or
// size; a new node takes the default size.
Result<void> place_nodes(const EditCanvas& edit, ShapeBoxes& boxes) {
  for (const Node& node : edit.nodes) {
    const auto old = boxes.find(node.id);
    if (old == boxes.end() && !node.position) {
      return fail("New canvas nodes require a position; use ostrel_create_diagram for auto-layout");
    }
    const canvas::Box base =
        old != boxes.end() ? old->second : canvas::Box{.w = limits::kNodeWidthDefault, .h = limits::kNodeHeightDefault};
    boxes[node.id] =
        canvas::box_of(node.position.value_or(Pair{base.x, base.y}), node.size.value_or(Pair{base.w, base.h}));
  }
  return {};
}

Result<void> check_not_a_block(const canvas::CanvasState& snapshot, const std::string& id) {
  if (snapshot.blocks.contains(id)) return fail("Element ID " + id + " collides with a document block");
  return {};
}

// The writes of one edit and the snapshot they keep current: each write brings the
// snapshot up to date with the one object it wrote, so that every later step decides
// on the document as it stands without converting it again. The snapshot holds what
// the checks read of each element, which is all that the edit's steps read.
struct EditRun {
  const crdt::Doc& doc;
  const crdt::MapRef& element_map;
  canvas::CanvasState& state;
  canvas::LayerKeys keys;

  Result<void> write_element(const std::string& id, nlohmann::json props) {
    if (auto written = canvas::upsert(doc, element_map, id, std::move(props), keys); !written) return written;
    auto json = canvas::checked_element_json(doc, element_map, id);
    if (!json) return std::unexpected(json.error());
    state.elements[id] = std::move(*json);
    return {};
  }

  Result<void> write_block(std::string_view id, std::string_view flavour, const nlohmann::json& props,
                           std::optional<std::string_view> title) {
    return upsert_canvas_block(doc, state, id, flavour, props, title, keys);
  }
};

Result<void> write_elements(EditRun& run, const EditCanvas& edit, const ShapeBoxes& boxes) {
  const auto write = [&](const std::string& id, nlohmann::json props) -> Result<void> {
    if (auto free = check_not_a_block(run.state, id); !free) return free;
    return run.write_element(id, std::move(props));
  };
  for (const Node& node : edit.nodes) {
    if (auto written = write(node.id, canvas::shape_props(node, boxes.at(node.id))); !written) return written;
  }
  for (const Stroke& stroke : edit.strokes) {
    if (auto written = write(stroke.id, brush_props(stroke)); !written) return written;
  }
  for (const Curve& curve : edit.curves) {
    if (auto written = write(curve.id, curve_props(curve)); !written) return written;
  }
  for (const Edge& edge : edit.edges) {
    if (auto free = check_not_a_block(run.state, edge.id); !free) return free;
    const auto source = boxes.find(edge.source);
    const auto target = boxes.find(edge.target);
    if (source == boxes.end() || target == boxes.end()) {
      return fail("Connector " + edge.id + " endpoints must reference existing, non-deleted shapes");
    }
    auto written = run.write_element(edge.id, canvas::edge_props(edge, source->second, target->second));
    if (!written) return written;
  }
  return {};
}

// Link cards, media blocks, then frames. A frame is new when the canvas had no block
// of its id before the edit; the blocks written before it have other ids, as the ids
// of one edit are distinct, so the kept snapshot answers that as well.
Result<void> write_blocks(EditRun& run, const EditCanvas& edit, const std::vector<media::Prepared>& media) {
  for (const Link& link : edit.links) {
    const BlockProps card = link_card_props(link);
    if (auto written = run.write_block(link.id, card.flavour, card.props, std::nullopt); !written) return written;
  }
  for (const media::Prepared& item : media) {
    if (auto written = run.write_block(item.block_id, item.flavour, item.props, std::nullopt); !written) {
      return written;
    }
  }
  for (const Frame& frame : edit.frames) {
    auto written = run.write_block(frame.id, kFrameFlavour, frame_block_props(frame, run.state), frame.title);
    if (!written) return written;
  }
  return {};
}

}  // namespace

Result<ShapeBoxes> shape_bounds(const nlohmann::json& elements, const EditCanvas& edit) {
  const std::unordered_set<std::string_view> deleted(edit.delete_ids.begin(), edit.delete_ids.end());
  ShapeBoxes boxes;
  for (const auto& [id, element] : elements.items()) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    if (type == element.end() || *type != "shape") continue;
    if (deleted.contains(id)) continue;
    auto box = canvas::bounds(element);
    if (!box) return std::unexpected(box.error());
    boxes.emplace(id, *box);
  }
  return boxes;
}

std::vector<std::string> upserted_ids(const EditCanvas& edit) {
  std::vector<std::string> ids;
  for (const std::string_view id : edit_object_ids(edit)) ids.emplace_back(id);
  return ids;
}

Result<nlohmann::json> apply_canvas_edit(const crdt::Doc& doc, const EditCanvas& edit,
                                         const std::vector<media::Prepared>& media) {
  auto snapshot = canvas::load_canvas_state(doc, canvas::SnapshotParts::kForChecks);
  if (!snapshot) return std::unexpected(snapshot.error());
  {
    const canvas::Protections protections(*snapshot);
    for (const std::string_view id : edit_object_ids(edit)) {
      if (auto editable = protections.check_editable(id); !editable) return std::unexpected(editable.error());
    }
    for (const Frame& frame : edit.frames) {
      for (const std::string& child : frame.child_ids.value_or(std::vector<std::string>{})) {
        if (auto editable = protections.check_editable(child); !editable) return std::unexpected(editable.error());
      }
    }
  }
  auto element_map = canvas::elements(doc);
  if (!element_map) return std::unexpected(element_map.error());
  auto boxes = shape_bounds(snapshot->elements, edit);
  if (!boxes) return std::unexpected(boxes.error());
  if (auto placed = place_nodes(edit, *boxes); !placed) return std::unexpected(placed.error());

  EditRun run{doc, *element_map, *snapshot, {}};
  if (auto written = write_elements(run, edit, *boxes); !written) return std::unexpected(written.error());
  if (auto written = write_blocks(run, edit, media); !written) return std::unexpected(written.error());

  // From here the snapshot shows the document as changed.
  if (auto sound = canvas::check_frame_membership(*snapshot); !sound) return std::unexpected(sound.error());
  auto deleted = delete_canvas_objects(doc, *snapshot, edit.delete_ids);
  if (!deleted) return std::unexpected(deleted.error());

  nlohmann::json imported = nlohmann::json::array();
  for (const media::Prepared& item : media) imported.push_back(media::imported_media_item(item));
  return nlohmann::json{
      {"deletedIds", *deleted}, {"importedMedia", std::move(imported)}, {"upsertedIds", upserted_ids(edit)}};
}

}  // namespace ostrel::edit
