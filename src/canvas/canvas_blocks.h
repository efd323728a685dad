// The canvas blocks of a document: frames, link cards, images and attachments that
// stand directly under the surface block, and their listing in layer order.

#ifndef OSTREL_CANVAS_CANVAS_BLOCKS_H_
#define OSTREL_CANVAS_CANVAS_BLOCKS_H_

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "support/error.h"

namespace ostrel::canvas {

// True when block is an object whose "sys:flavour" is the string of a canvas-block
// flavour: "ostrel:frame", "ostrel:bookmark", "ostrel:embed-linked-doc",
// "ostrel:image" or "ostrel:attachment".
bool is_canvas_block(const nlohmann::json& block);

// True when listing item a sorts before b: by "properties"."prop:index", then by
// "id", each compared as bytes when it is a string and before every string when not.
bool canvas_block_order(const nlohmann::json& a, const nlohmann::json& b);

// The items {"id", "properties": the whole block map as JSON} of the canvas blocks
// among the surface's direct children, in canvas_block_order (stable over the ids'
// byte order). Fails with the errors of load_canvas_state.
// REQUIRES: the calling thread holds no transaction on doc.
Result<nlohmann::json> canvas_blocks(const crdt::Doc& doc);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_CANVAS_BLOCKS_H_
