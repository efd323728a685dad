// The JSON form of one named root map of a document: the single copy of document
// content that rendering, comparison and the canvas reads work on.

#ifndef OSTREL_DOCUMENTS_ROOT_JSON_H_
#define OSTREL_DOCUMENTS_ROOT_JSON_H_

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace crdt {
class Doc;
}

namespace ostrel::documents {

// The root map `name` of `doc` as a JSON object (shared maps as objects, text as
// strings, arrays as arrays), read in one read transaction. Fails with "Missing
// Yjs map: {name}" when the document has no such root, and with the engine's
// message when the content nests too deeply to convert.
// REQUIRES: the calling thread holds no transaction on `doc`.
Result<nlohmann::json> root_json(const crdt::Doc& doc, std::string_view name);

// Receives a JSON text piece by piece; returns false to stop the writing.
using JsonTextSink = std::function<bool(std::string_view piece)>;

// Writes the compact JSON text of root_json(doc, name), as write_json writes it, to
// sink in pieces, converting one shared map entry at a time so that the whole value
// is never held. Returns false when the sink stopped it; fails as root_json does,
// save that maps nested a few levels deeper than root_json converts pass, the depth
// limit counting afresh below the streamed levels: callers that must refuse those
// check first, as check_renders does.
// REQUIRES: the calling thread holds no transaction on `doc`.
Result<bool> write_root_json(const crdt::Doc& doc, std::string_view name, const JsonTextSink& sink);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_ROOT_JSON_H_
