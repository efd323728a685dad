// The JSON form of one named root map of a document: the single copy of document
// content that rendering, comparison and the canvas reads work on.

#ifndef OSTREL_DOCUMENTS_ROOT_JSON_H_
#define OSTREL_DOCUMENTS_ROOT_JSON_H_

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

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_ROOT_JSON_H_
