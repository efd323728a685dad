// Creating or changing one canvas block (a frame, a link card, an image or an
// attachment): a block of the document's "blocks" map standing directly under the
// surface, whose properties are written as "prop:" entries, object values spread
// over dotted entries ("prop:background.dark").

#ifndef OSTREL_EDIT_CANVAS_BLOCK_UPSERT_H_
#define OSTREL_EDIT_CANVAS_BLOCK_UPSERT_H_

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "canvas/canvas_state.h"
#include "canvas/layer_index.h"
#include "crdt/doc.h"
#include "support/error.h"

namespace ostrel::edit {

// Creates block id with the flavour, version 1, no children, the next layer index
// and "prop:lockedBySelf" false, last among the surface's children; or checks the
// existing one (same flavour, a direct surface child, version 1). Then replaces, for
// every key k of props, every "prop:k" and "prop:k.*" entry by the value (a
// non-empty object spread over "prop:k.<member>" entries), and puts the title into
// the text "prop:title", editing a text that is already there. Fails with "Block ID
// {} collides with a surface element", the refusals of check_editable, the errors of
// the element map and layer index, "Missing block map", "Missing surface block",
// "Invalid surface block", "Missing surface children", "Invalid surface children",
// "Invalid canvas block {}", "Existing block {} has a different flavour", "Existing
// block {} is not a direct surface child", "Unsupported canvas block version for {}",
// "Invalid canvas block properties" or a value's conversion error. One write
// transaction, which keeps what it wrote also when the call fails part-way.
// REQUIRES: the calling thread holds no transaction on doc.
Result<void> upsert_canvas_block(const crdt::Doc& doc, std::string_view id, std::string_view flavour,
                                 const nlohmann::json& props, std::optional<std::string_view> title);

// The same, deciding on `state` in place of a fresh snapshot of doc, and bringing
// `state` up to date afterwards, so that a run of upserts converts the document
// once. After a failure `state` is not to be used.
// REQUIRES: state equals load_canvas_state(doc) of any parts but the blocks alone;
// no transaction on doc held.
Result<void> upsert_canvas_block(const crdt::Doc& doc, canvas::CanvasState& state, std::string_view id,
                                 std::string_view flavour, const nlohmann::json& props,
                                 std::optional<std::string_view> title);

// The same, taking a new block's layer index from keys, which serves a run of writes
// on doc that sets no other layer index.
Result<void> upsert_canvas_block(const crdt::Doc& doc, canvas::CanvasState& state, std::string_view id,
                                 std::string_view flavour, const nlohmann::json& props,
                                 std::optional<std::string_view> title, canvas::LayerKeys& keys);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_CANVAS_BLOCK_UPSERT_H_
