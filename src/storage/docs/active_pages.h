// The active documents of a workspace: the registry "pages" of the root document's
// "meta" map, read as JSON, keeps an entry when it is an object with a string "id"
// seen for the first time and is not trashed.

#ifndef OSTREL_STORAGE_DOCS_ACTIVE_PAGES_H_
#define OSTREL_STORAGE_DOCS_ACTIVE_PAGES_H_

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace ostrel::storage {

// True when element is an object whose string "id" is not in seen (the id is then
// added) and whose "trash" is not the boolean true. The first entry of an id
// decides, even when it is trashed.
bool is_active_entry(std::set<std::string>& seen, const nlohmann::json& element);

// The active entries of meta's "pages" in registry order, pointing into meta. Fails
// with "Unsupported workspace: missing active document registry" unless meta is an
// object whose "pages" is an array.
Result<std::vector<const nlohmann::json*>> active_pages(const nlohmann::json& meta);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_ACTIVE_PAGES_H_
