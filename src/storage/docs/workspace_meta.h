// The workspace meta value: the "meta" map of the workspace's root document (the
// document whose id is the workspace id) as JSON, holding its name and the
// registry of documents.

#ifndef OSTREL_STORAGE_DOCS_WORKSPACE_META_H_
#define OSTREL_STORAGE_DOCS_WORKSPACE_META_H_

#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/db/sqlite.h"
#include "storage/docs/doc_rows.h"
#include "support/error.h"

namespace ostrel::storage {

// Loads the root document and returns its "meta" map as JSON once its registry
// has been checked. Fails with "Document not stored locally: {}", the loading
// errors, "Missing Yjs map: meta" or "Unsupported workspace: missing active
// document registry".
Result<nlohmann::json> load_workspace_meta(sqlite::Connection& connection, std::string_view workspace_id);

// A workspace's meta value with its active registry entries, shared between calls.
struct WorkspaceRegistry {
  nlohmann::json meta;
  std::vector<const nlohmann::json*> active;  // into meta, as active_pages gives them
};

// Fills `registry` with `meta` and its active entries; fails as active_pages does.
Result<void> fill_workspace_registry(WorkspaceRegistry& registry, nlohmann::json meta);

// The meta value of load_workspace_meta with its active entries, built from the rows
// of the root document; fails as load_workspace_meta does.
Result<std::shared_ptr<const WorkspaceRegistry>> build_workspace_registry(std::string_view workspace_id,
                                                                           const DocRows& rows);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_WORKSPACE_META_H_
