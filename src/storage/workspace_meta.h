// The workspace meta value: the "meta" map of the workspace's root document (the
// document whose id is the workspace id) as JSON, holding its name and the
// registry of documents.

#ifndef OSTREL_STORAGE_WORKSPACE_META_H_
#define OSTREL_STORAGE_WORKSPACE_META_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/sqlite.h"
#include "support/error.h"

namespace ostrel::storage {

// Loads the root document and returns its "meta" map as JSON once its registry
// has been checked. Fails with "Document not stored locally: {}", the loading
// errors, "Missing Yjs map: meta" or "Unsupported workspace: missing active
// document registry".
Result<nlohmann::json> load_workspace_meta(sqlite::Connection& connection, std::string_view workspace_id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_WORKSPACE_META_H_
