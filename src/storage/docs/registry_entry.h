// Marking a document as changed in its workspace's registry: the "updatedDate" of
// its entry in the root document's "meta" "pages" array.

#ifndef OSTREL_STORAGE_DOCS_REGISTRY_ENTRY_H_
#define OSTREL_STORAGE_DOCS_REGISTRY_ENTRY_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "crdt/doc.h"
#include "support/error.h"

namespace ostrel::storage {

// Sets "updatedDate" to now_ms (a float) on the registry entry of doc_id and returns
// that change of root as an update. The entry is the one the activeness test reads:
// the first value of "pages" that is a map with a text "id" equal to doc_id, so a
// trashed or non-text duplicate further up is never touched. Fails with "Missing
// metadata", "Unsupported registry" (pages not a shared array) or "Missing document
// registry entry" (none, or one that is a plain value rather than a shared map).
// REQUIRES: the calling thread holds no transaction on root.
Result<std::vector<uint8_t>> touch_registry_entry(const crdt::Doc& root, std::string_view doc_id, double now_ms);

// The wall clock in whole milliseconds since the Unix epoch.
double now_unix_ms();

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_REGISTRY_ENTRY_H_
