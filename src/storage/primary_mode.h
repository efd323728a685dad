// The primary mode of a document ("page" or "wideboard"), read from the
// "db$docProperties" document, which holds one root map per document id.

#ifndef OSTREL_STORAGE_PRIMARY_MODE_H_
#define OSTREL_STORAGE_PRIMARY_MODE_H_

#include <optional>
#include <string>
#include <string_view>

#include "crdt/doc.h"

namespace ostrel::storage {

// The id of the document that holds every document's properties.
inline constexpr std::string_view kDocPropertiesId = "db$docProperties";

// The text form of "primaryMode" in the root map named doc_id of properties, as
// stored (never checked); "page" when the document, the map or the key is missing.
// REQUIRES: the calling thread holds no transaction on properties.
std::string primary_mode(const std::optional<crdt::Doc>& properties, std::string_view doc_id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_PRIMARY_MODE_H_
