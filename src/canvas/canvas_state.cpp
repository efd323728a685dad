#include "canvas/canvas_state.h"

#include "canvas/element_json.h"
#include "canvas/element_store.h"
#include "documents/root_json.h"

namespace ostrel::canvas {

Result<CanvasState> load_canvas_state(const crdt::Doc& doc) {
  auto element_map = elements(doc);
  if (!element_map) return std::unexpected(element_map.error());
  auto element_json = element_map_json(doc, *element_map);
  if (!element_json) return std::unexpected(element_json.error());
  auto blocks = documents::root_json(doc, "blocks");
  if (!blocks) return std::unexpected(blocks.error());
  if (!blocks->is_object()) return fail("Invalid document blocks");

  const nlohmann::json* surface = nullptr;
  CanvasState state;
  for (const auto& [id, block] : blocks->items()) {
    if (!block.is_object()) continue;
    const auto flavour = block.find("sys:flavour");
    if (flavour != block.end() && *flavour == "ostrel:surface") {
      state.surface_id = id;
      surface = &block;
      break;
    }
  }
  if (surface == nullptr) return fail("Missing surface");
  const auto children = surface->find("sys:children");
  if (children == surface->end() || !children->is_array()) return fail("Invalid surface children");
  for (const nlohmann::json& child : *children) {
    if (child.is_string()) state.surface_children.insert(child.get<std::string>());
  }
  if (!element_json->is_object()) return fail("Invalid surface elements");

  state.elements = std::move(*element_json);
  state.blocks = std::move(*blocks);
  return state;
}

}  // namespace ostrel::canvas
