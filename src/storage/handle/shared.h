// What the copies of one storage handle share: the write lock that serialises their
// writes, the read connections kept open between calls, and the values kept between
// calls of the documents they read. Each handle built from the environment has its
// own; nothing of it is process-wide.

#ifndef OSTREL_STORAGE_HANDLE_SHARED_H_
#define OSTREL_STORAGE_HANDLE_SHARED_H_

#include <cstddef>

#include "storage/cache/modes_cache.h"
#include "storage/cache/registry_cache.h"
#include "storage/cache/rendering_cache.h"
#include "storage/cache/search_cache.h"
#include "storage/db/read_connection_pool.h"
#include "storage/db/write_lock.h"

namespace ostrel::storage {

// One per workspace in use, for a few workspaces: each holds a file open.
inline constexpr size_t kKeptReadConnections = 4;

// Thread-safe: each member guards itself.
struct Shared {
  WriteLock write_lock;
  ReadConnectionPool read_connections{kKeptReadConnections};
  RegistryCache registries{kCachedRegistries, kMaxCachedRegistryRowBytes};
  ModesCache modes{kCachedModes, kMaxCachedModesRowBytes};
  RenderingCache renderings{kCachedRenderings, kMaxCachedRenderingRowBytes};
  SearchCache searches{kSearchCacheBudget};
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_HANDLE_SHARED_H_
