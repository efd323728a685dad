// The registries of the workspaces read lately, kept between calls with the rows of
// the root document they were read from, and handed out only while those rows are
// stored unchanged. Every read operation starts from one.

#ifndef OSTREL_STORAGE_CACHE_REGISTRY_CACHE_H_
#define OSTREL_STORAGE_CACHE_REGISTRY_CACHE_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>

#include "storage/cache/row_cache.h"
#include "storage/db/sqlite.h"
#include "storage/docs/workspace_meta.h"
#include "support/error.h"

namespace ostrel::storage {

// A few workspaces' worth: each entry holds the root rows and their JSON.
inline constexpr size_t kCachedRegistries = 4;
// Every registry is kept: each read operation needs it.
inline constexpr size_t kMaxCachedRegistryRowBytes = std::numeric_limits<size_t>::max();

using RegistryCache = RowCache<WorkspaceRegistry>;

// The meta value of load_workspace_meta with its active entries, read inside the
// caller's transaction as stored now; fails as load_workspace_meta does.
Result<std::shared_ptr<const WorkspaceRegistry>> load_workspace_registry(RegistryCache& cache,
                                                                          sqlite::Connection& connection,
                                                                          std::string_view workspace_id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_CACHE_REGISTRY_CACHE_H_
