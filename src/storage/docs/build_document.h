// The content of a new document, built in memory: the block map "blocks" holding a
// page root, its canvas surface and, unless the document is an empty wideboard, a
// note with one paragraph. Nothing here touches the database.

#ifndef OSTREL_STORAGE_DOCS_BUILD_DOCUMENT_H_
#define OSTREL_STORAGE_DOCS_BUILD_DOCUMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/doc.h"
#include "crdt/transact.h"
#include "crdt/types/map.h"
#include "params/document_mode.h"
#include "support/error.h"

namespace ostrel::storage {

// The element container of a surface block: its "type" marker.
inline constexpr std::string_view kNativeElementsType = "$gantrix:internal:native$";

// Adds the block id to blocks with "sys:id", "sys:flavour", "sys:version" (an
// integer) and "sys:children" (a shared array of the ids in order), replacing an
// earlier block of that id, and returns the new block map.
crdt::MapRef insert_block(const crdt::MapRef& blocks, crdt::TransactionMut& txn, std::string_view id,
                          std::string_view flavour, uint32_t version, const std::vector<std::string>& children);

// A new document (fresh random client id) holding the blocks of document_id with
// title and content stored as given. REQUIRES: id, title and content checked.
Result<crdt::Doc> build_document(std::string_view document_id, std::string_view title, std::string_view content,
                                 Mode mode);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_BUILD_DOCUMENT_H_
