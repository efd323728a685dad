// Listing the local workspaces: each discovered workspace with its name and number
// of active documents, or a warning when it cannot be read, and the writes flag.

#ifndef OSTREL_STORAGE_LISTING_H_
#define OSTREL_STORAGE_LISTING_H_

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/sqlite.h"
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

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_LISTING_H_
