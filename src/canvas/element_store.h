// The native elements of a canvas: the one element map inside the document's single
// surface block (bare, or wrapped under "value"), and the one operation that creates
// or changes an element in it.

#ifndef OSTREL_CANVAS_ELEMENT_STORE_H_
#define OSTREL_CANVAS_ELEMENT_STORE_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "canvas/layer_index.h"
#include "crdt/doc.h"
#include "crdt/types/map.h"
#include "support/error.h"

namespace ostrel::canvas {

// The container marker of the wrapped form of "prop:elements".
inline constexpr std::string_view kNativeWrapperType = "$gantrix:internal:native$";

// The element map of doc's surface block. Fails with "Missing blocks", "Expected
// exactly one Ostrel surface", "Unsupported native surface element container",
// "Native surface wrapper has no Y.Map value" or "Unsupported surface wrapper".
// Opens and ends one read transaction; the handle stays valid with the document.
// REQUIRES: the calling thread holds no transaction on doc.
Result<crdt::MapRef> elements(const crdt::Doc& doc);

// Creates element id with the next layer index and "seed" 1, or updates it when it
// exists with the same "type" and is not locked; then writes every key of props: the
// "text" label as a shared text edited in place, every other key as a plain value
// (integers stay integers, floats stay floats). Runs in its own write transaction,
// which commits also when the call fails part-way.
// REQUIRES: the calling thread holds no transaction on doc.
Result<void> upsert(const crdt::Doc& doc, const crdt::MapRef& elements, std::string_view id,
                    nlohmann::json props);

// The same, taking a new element's layer index from keys, which serves a run of
// writes on doc that sets no other layer index.
Result<void> upsert(const crdt::Doc& doc, const crdt::MapRef& elements, std::string_view id, nlohmann::json props,
                    LayerKeys& keys);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_ELEMENT_STORE_H_
