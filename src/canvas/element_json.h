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

// The JSON of the one element id of elements, as element_map_json shows it; null
// when there is no such element.
// REQUIRES: the calling thread holds no transaction on doc.
Result<nlohmann::json> element_json(const crdt::Doc& doc, const crdt::MapRef& elements, std::string_view id);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_ELEMENT_JSON_H_
