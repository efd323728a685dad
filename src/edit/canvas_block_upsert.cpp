/*
 * Creates or updates one canvas block in the document's block map. The main upsert checks the id
 * against the canvas state. In one write transaction it then either checks an existing block or
 * creates one with a layer index from LayerKeys, and rewrites the block's properties and title.
 * After that transaction closes, it reads the block back in a read transaction to refresh the
 * cached state. The other overloads differ only in where the state and layer keys come from: a
 * fresh snapshot, the caller's state, or the caller's keys.
 */
#include "edit/canvas_block_upsert.h"

#include <string>
#include <vector>

#include "canvas/element_store.h"
#include "canvas/protections.h"
#include "crdt/any.h"
#include "crdt/fault.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/array.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"

namespace ostrel::edit {
namespace {

using crdt::Out;

// False when the value is absent, so callers test presence and kind together.
bool is_kind(const std::optional<Out>& value, Out::Kind kind) { return value && value->kind() == kind; }

// Joins with no separator, so each message carries its own trailing space.
std::string with_id(const char* message, std::string_view id) { return message + std::string(id); }

// Writes a new block's fixed entries and puts it last under the surface.
Result<crdt::MapRef> create_block(crdt::TransactionMut& txn, const crdt::MapRef& blocks, const crdt::MapRef& elements,
                                  const canvas::CanvasState& state, std::string_view id, std::string_view flavour,
                                  canvas::LayerKeys& keys) {
  // The layer index is taken before the block is inserted, so a failure there adds no block.
  auto index = keys.next(txn, elements);
  if (!index) return std::unexpected(index.error());
  const crdt::MapRef block = blocks.insert(txn, id, crdt::MapPrelim());
  block.insert(txn, "sys:id", std::string(id));
  block.insert(txn, "sys:flavour", std::string(flavour));
  // Version 1 is the only version existing_block accepts.
  block.insert(txn, "sys:version", crdt::Any::integer(1));
  block.insert(txn, "sys:children", crdt::ArrayPrelim());
  block.insert(txn, "prop:index", *index);
  block.insert(txn, "prop:lockedBySelf", false);

  // The surface is looked up after the block is written, so a missing or malformed surface fails
  // with the new block already in the map, which the transaction keeps.
  const std::optional<Out> surface = blocks.get(txn, state.surface_id);
  if (!surface) return fail("Missing surface block");
  if (surface->kind() != Out::Kind::kMap) return fail("Invalid surface block");
  const std::optional<Out> children = crdt::MapRef(surface->as_branch()).get(txn, "sys:children");
  if (!children) return fail("Missing surface children");
  if (children->kind() != Out::Kind::kArray) return fail("Invalid surface children");
  crdt::ArrayRef(children->as_branch()).push_back(txn, id);
  return block;
}

// The existing block under id, when it may be changed as a canvas block of this flavour.
Result<crdt::MapRef> existing_block(crdt::TransactionMut& txn, const Out& entry, const canvas::CanvasState& state,
                                    std::string_view id, std::string_view flavour) {
  if (entry.kind() != Out::Kind::kMap) return fail(with_id("Invalid canvas block ", id));
  const crdt::MapRef block(entry.as_branch());
  const std::optional<Out> stored_flavour = block.get(txn, "sys:flavour");
  // Compared by text form, so a missing flavour and a different one fail alike.
  if (!stored_flavour || stored_flavour->to_string(txn) != flavour) {
    return fail("Existing block " + std::string(id) + " has a different flavour");
  }
  // Checked against the cached state, not the document, which is why the state has to match the
  // document.
  if (!state.surface_children.contains(std::string(id))) {
    return fail("Existing block " + std::string(id) + " is not a direct surface child");
  }
  const std::optional<Out> version = block.get(txn, "sys:version");
  if (!version || version->to_string(txn) != "1") return fail(with_id("Unsupported canvas block version for ", id));
  return block;
}

// The leaves of a property value: a non-empty object is spread over "name.member".
void flatten(const std::string& name, const nlohmann::json& value,
             std::vector<std::pair<std::string, const nlohmann::json*>>& leaves) {
  // An empty object stays one leaf instead of vanishing; e.g.
  // {"background":{"dark":"#000","light":{}}} gives "prop:background.dark" and
  // "prop:background.light".
  if (value.is_object() && !value.empty()) {
    for (const auto& [member, inner] : value.items()) flatten(name + "." + member, inner, leaves);
    return;
  }
  // Leaves point into value, so they are only usable while props lives.
  leaves.emplace_back(name, &value);
}

Result<void> write_props(crdt::TransactionMut& txn, const crdt::MapRef& block, const nlohmann::json& props) {
  if (!props.is_object()) return fail("Invalid canvas block properties");
  for (const auto& [key, value] : props.items()) {
    const std::string full = "prop:" + key;
    const std::string prefix = full + ".";
    std::vector<std::string> stale;
    // Stale names are gathered first and removed after the walk, so the map does not change while
    // it is iterated.
    for (const auto& [stored, _] : block.iter(txn)) {
      // The dotted prefix keeps key "x" from clearing "prop:xy" while it still clears "prop:x.a".
      if (stored == full || stored.starts_with(prefix)) stale.emplace_back(stored);
    }
    for (const std::string& stored : stale) block.remove(txn, stored);

    std::vector<std::pair<std::string, const nlohmann::json*>> leaves;
    flatten(full, value, leaves);
    for (const auto& [name, leaf] : leaves) {
      auto plain = crdt::any_from_json_value(nlohmann::json(*leaf));
      // A failed conversion returns with earlier keys already rewritten and this key's old entries
      // already removed.
      if (!plain) return fail(plain.error().to_string());
      block.insert(txn, name, std::move(*plain));
    }
  }
  return {};
}

void write_title(crdt::TransactionMut& txn, const crdt::MapRef& block, std::string_view title) {
  const std::optional<Out> current = block.get(txn, "prop:title");
  // An existing text is emptied and refilled rather than replaced; any other value under the key
  // is overwritten by a new text.
  if (is_kind(current, Out::Kind::kText)) {
    const crdt::TextRef text(current->as_branch());
    text.remove_range(txn, 0, text.len(txn));
    text.insert(txn, 0, title);
    return;
  }
  block.insert(txn, "prop:title", crdt::TextPrelim(std::string(title)));
}

// The block's JSON as a fresh snapshot would show it.
Result<nlohmann::json> block_json(const crdt::Doc& doc, const crdt::MapRef& block) {
  // Opens its own read transaction, so it must run only after the write transaction has closed.
  const crdt::Transaction txn = doc.transact();
  try {
    return crdt::branch_to_json_value(block.branch(), crdt::TypeKind::kMap, txn);
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

}  // namespace

Result<void> upsert_canvas_block(const crdt::Doc& doc, canvas::CanvasState& state, std::string_view id,
                                 std::string_view flavour, const nlohmann::json& props,
                                 std::optional<std::string_view> title, canvas::LayerKeys& keys) {
  // An id already used by a surface element is refused before any transaction opens.
  if (state.elements.contains(id)) return fail("Block ID " + std::string(id) + " collides with a surface element");
  if (auto editable = canvas::check_editable(state, id); !editable) return editable;
  auto elements = canvas::elements(doc);
  if (!elements) return std::unexpected(elements.error());

  std::optional<crdt::MapRef> written;
  bool created = false;
  {
    crdt::TransactionMut txn = doc.transact_mut();
    const crdt::BranchPtr root = txn.store().get_root_type("blocks");
    if (root == nullptr) return fail("Missing block map");
    const crdt::MapRef blocks(root);
    const std::optional<Out> entry = blocks.get(txn, id);
    auto block = entry ? existing_block(txn, *entry, state, id, flavour)
                       : create_block(txn, blocks, *elements, state, id, flavour, keys);
    if (!block) return std::unexpected(block.error());
    // Recorded so that only a new block is added to the cached surface children below.
    created = !entry;
    if (auto props_written = write_props(txn, *block, props); !props_written) return props_written;
    if (title) write_title(txn, *block, *title);
    written = *block;
  }

  auto json = block_json(doc, *written);
  if (!json) return std::unexpected(json.error());
  // The cached block JSON is replaced by what the document now holds.
  state.blocks[std::string(id)] = std::move(*json);
  if (created) {
    // Mirrors the push_back in create_block, so the cached surface children list the new block
    // last.
    state.blocks[state.surface_id]["sys:children"].push_back(id);
    state.surface_children.emplace(id);
  }
  return {};
}

Result<void> upsert_canvas_block(const crdt::Doc& doc, canvas::CanvasState& state, std::string_view id,
                                 std::string_view flavour, const nlohmann::json& props,
                                 std::optional<std::string_view> title) {
  // Fresh keys, serving this single write only.
  canvas::LayerKeys keys;
  return upsert_canvas_block(doc, state, id, flavour, props, title, keys);
}

Result<void> upsert_canvas_block(const crdt::Doc& doc, std::string_view id, std::string_view flavour,
                                 const nlohmann::json& props, std::optional<std::string_view> title) {
  // A snapshot with the parts needed for the checks, alive only for this call.
  auto state = canvas::load_canvas_state(doc, canvas::SnapshotParts::kForChecks);
  if (!state) return std::unexpected(state.error());
  return upsert_canvas_block(doc, *state, id, flavour, props, title);
}

}  // namespace ostrel::edit
