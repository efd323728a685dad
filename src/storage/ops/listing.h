// Listing the local workspaces (each with its name and number of active documents,
// or a warning when it cannot be read) and the active documents of one workspace,
// a page at a time.

#ifndef OSTREL_STORAGE_OPS_LISTING_H_
#define OSTREL_STORAGE_OPS_LISTING_H_

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/db/sqlite.h"
#include "storage/docs/primary_mode.h"
#include "support/error.h"

namespace ostrel {

class Storage;

namespace storage {

// Reads a workspace's "meta" value (the root document's "meta" map as JSON, its
// registry checked) inside the caller's read transaction.
using MetaLoader = std::function<Result<nlohmann::json>(sqlite::Connection&, std::string_view workspace_id)>;

// {"warnings", "workspaces", "writesEnabled"}: one workspace object or warning per
// discovered workspace in discovery order. Fails only when discovery fails.
Result<nlohmann::json> list_workspaces(const Storage& storage, const MetaLoader& load_meta);

// {"createdAt", "id", "mode", "title", "updatedAt"} of one active registry entry;
// modes are those of the "db$docProperties" document.
nlohmann::json document_summary(const nlohmann::json& entry, const PrimaryModes& modes);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_LISTING_H_
