// Searching a workspace: every active document whose title or Markdown holds the query
// ignoring case, title matches first, a page at a time; a document that fails to
// render becomes a warning and the search goes on.

#ifndef OSTREL_STORAGE_OPS_SEARCH_H_
#define OSTREL_STORAGE_OPS_SEARCH_H_

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace ostrel {

class ReadWeighing;
class Storage;

namespace storage {

// Storage::search over the handle's kept registries and search texts.
Result<nlohmann::json> search(const Storage& storage, std::string_view workspace_id, std::string_view query,
                              uint64_t offset, uint64_t limit, ReadWeighing* weighing);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_SEARCH_H_
