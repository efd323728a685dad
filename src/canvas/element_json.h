// The JSON of a canvas's element map, as the snapshot and the canvas read show it.

#ifndef OSTREL_CANVAS_ELEMENT_JSON_H_
#define OSTREL_CANVAS_ELEMENT_JSON_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "crdt/types/map.h"
#include "support/error.h"

namespace ostrel::canvas {

// The live entries of elements as JSON (shared texts as strings, nested maps as
// objects, integral floats as integers), read in one read transaction. Fails with the
// engine's message when the content nests too deeply to convert.
// REQUIRES: the calling thread holds no transaction on doc.
Result<nlohmann::json> element_map_json(const crdt::Doc& doc, const crdt::MapRef& elements);

// The keys of an element that the canvas checks read: its type, its box, its lock
// and a connector's two ends. Pen strokes hold far more (their points).
inline constexpr std::string_view kCheckedElementKeys[] = {
    "lockedBySelf", "prop:lockedBySelf", "prop:xywh", "source", "target", "type", "xywh"};

// What the checks see of an element map: element_map_json with every shared element
// map cut down to kCheckedElementKeys (a key without a value left out, as the
// checks read it like a null); other values whole.
// REQUIRES: the calling thread holds no transaction on doc.
Result<nlohmann::json> checked_element_map_json(const crdt::Doc& doc, const crdt::MapRef& elements);

// The one element id of elements as the checks see it; null when there is none.
// REQUIRES: the calling thread holds no transaction on doc.
Result<nlohmann::json> checked_element_json(const crdt::Doc& doc, const crdt::MapRef& elements, std::string_view id);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_ELEMENT_JSON_H_
