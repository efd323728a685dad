// A workspace's root document as a write loads it: the document that the registry
// edit is made on, with the meta value and active entries read from that same copy.

#ifndef OSTREL_STORAGE_DOCS_WORKSPACE_ROOT_H_
#define OSTREL_STORAGE_DOCS_WORKSPACE_ROOT_H_

#include <memory>
#include <string_view>

#include "crdt/doc.h"
#include "storage/db/sqlite.h"
#include "storage/docs/workspace_meta.h"
#include "support/error.h"

namespace ostrel::storage {

struct WorkspaceRoot {
  crdt::Doc doc;
  // On the heap, so that the active entries, which point into its meta value, stay
  // valid while the root is moved.
  std::unique_ptr<const WorkspaceRegistry> registry;
};

// The root document of workspace_id with its registry. Fails as load_stored_doc
// does, with "Missing Yjs map: meta", or with "Unsupported workspace: missing
// active document registry".
Result<WorkspaceRoot> load_workspace_root(sqlite::Connection& connection, std::string_view workspace_id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_WORKSPACE_ROOT_H_
