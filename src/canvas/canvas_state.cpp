/*
 * Builds a CanvasState snapshot. load_canvas_state converts the element map to the extent
 * SnapshotParts asks. It then converts the "blocks" root map, either whole or block by block with
 * a surface's "prop:elements" left out. Finally it takes the first block whose flavour is the
 * surface and collects that block's string children. Each conversion opens its own read
 * transaction on doc, and a crdt::Fault raised while converting block by block becomes an error
 * result.
 */
#include "canvas/canvas_state.h"

#include <optional>
#include <string_view>

#include "canvas/element_json.h"
#include "canvas/element_store.h"
#include "crdt/fault.h"
#include "crdt/out.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"
#include "documents/root_json.h"

namespace ostrel::canvas {
namespace {

constexpr std::string_view kSurfaceFlavour = "ostrel:surface";

bool is_surface_flavour(const nlohmann::json& flavour) {
  return flavour.is_string() && flavour.get_ref<const std::string&>() == kSurfaceFlavour;
}

// A block map's JSON; a surface's without its "prop:elements".
nlohmann::json block_map_json(const crdt::MapRef& block, const crdt::ReadTxn& txn) {
  const std::optional<crdt::Out> flavour = block.get(txn, "sys:flavour");
  // The flavour is compared after conversion, so a flavour that is not a string simply marks no
  // surface.
  const bool surface = flavour && is_surface_flavour(crdt::out_to_json_value(*flavour, txn));
  nlohmann::json entries = nlohmann::json::object();
  crdt::visit_map_entries(block.branch(), [&](std::string_view key, const crdt::Out* value) {
    // Only a surface drops its element container; elements are converted separately, so copying
    // them here would hold the bulk of the canvas twice.
    if (surface && key == "prop:elements") return;
    // A null value pointer is written as JSON null so the key still appears.
    entries[std::string(key)] = value != nullptr ? crdt::out_to_json_value(*value, txn) : nlohmann::json(nullptr);
  });
  return entries;
}

// The "blocks" root map as JSON, converted block by block so that the surface's
// element container can be left out.
Result<nlohmann::json> blocks_without_surface_elements(const crdt::Doc& doc) {
  const crdt::Transaction txn = doc.transact();
  const crdt::BranchPtr root = txn.store().get_root_type("blocks");
  if (root == nullptr) return fail("Missing Yjs map: blocks");
  try {
    nlohmann::json blocks = nlohmann::json::object();
    crdt::visit_map_entries(root, [&](std::string_view id, const crdt::Out* value) {
      // The key is created before the null check, so a block without a value shows as null;
      // load_canvas_state later skips it as a non-object.
      nlohmann::json& block = blocks[std::string(id)];
      if (value == nullptr) return;
      // Only map values go through block_map_json; any other value is converted as it stands.
      block = value->kind() == crdt::Out::Kind::kMap ? block_map_json(crdt::MapRef(value->as_branch()), txn)
                                                     : crdt::out_to_json_value(*value, txn);
    });
    return blocks;
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

}  // namespace

Result<CanvasState> load_canvas_state(const crdt::Doc& doc, SnapshotParts parts) {
  auto element_map = elements(doc);
  if (!element_map) return std::unexpected(element_map.error());
  // kBlocksOnly converts no elements; its empty object still passes the later is_object check.
  auto element_json = parts == SnapshotParts::kBlocksOnly  ? Result<nlohmann::json>(nlohmann::json::object())
                      : parts == SnapshotParts::kForChecks ? checked_element_map_json(doc, *element_map)
                                                           : element_map_json(doc, *element_map);
  if (!element_json) return std::unexpected(element_json.error());
  // Only kWhole converts the blocks root in one call; every other part uses the block-by-block
  // path.
  auto blocks = parts == SnapshotParts::kWhole ? documents::root_json(doc, "blocks")
                                               : blocks_without_surface_elements(doc);
  if (!blocks) return std::unexpected(blocks.error());
  if (!blocks->is_object()) return fail("Invalid document blocks");

  const nlohmann::json* surface = nullptr;
  CanvasState state;
  // The first surface in the object's key order wins, and any later surface block is ignored.
  for (const auto& [id, block] : blocks->items()) {
    if (!block.is_object()) continue;
    const auto flavour = block.find("sys:flavour");
    if (flavour != block.end() && is_surface_flavour(*flavour)) {
      state.surface_id = id;
      surface = &block;
      break;
    }
  }
  if (surface == nullptr) return fail("Missing surface");
  const auto children = surface->find("sys:children");
  // A missing or non-array "sys:children" is an error, but non-string items inside it are skipped.
  if (children == surface->end() || !children->is_array()) return fail("Invalid surface children");
  for (const nlohmann::json& child : *children) {
    if (child.is_string()) state.surface_children.insert(child.get<std::string>());
  }
  // Checked after the surface, so a missing surface is reported before invalid elements.
  if (!element_json->is_object()) return fail("Invalid surface elements");

  state.elements = std::move(*element_json);
  state.blocks = std::move(*blocks);
  return state;
}

}  // namespace ostrel::canvas
