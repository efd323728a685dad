// The primary modes of the workspaces read lately, kept between calls with the rows
// of the "db$docProperties" document they were worked out from, and handed out only
// while those rows are stored unchanged.

#ifndef OSTREL_STORAGE_CACHE_MODES_CACHE_H_
#define OSTREL_STORAGE_CACHE_MODES_CACHE_H_

#include <cstddef>
#include <limits>
#include <memory>

#include "storage/cache/row_cache.h"
#include "storage/db/sqlite.h"
#include "storage/docs/primary_mode.h"
#include "support/error.h"

namespace ostrel::storage {

// A few workspaces' worth: each entry holds the rows and one string pair per document.
inline constexpr size_t kCachedModes = 4;
// Every workspace's modes are kept: each listing and read needs them.
inline constexpr size_t kMaxCachedModesRowBytes = std::numeric_limits<size_t>::max();

using ModesCache = RowCache<PrimaryModes>;

// The primary modes of the connection's "db$docProperties" as stored now, read
// inside the caller's transaction; fails as load_doc does.
Result<std::shared_ptr<const PrimaryModes>> load_primary_modes(ModesCache& cache, sqlite::Connection& connection);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_CACHE_MODES_CACHE_H_
