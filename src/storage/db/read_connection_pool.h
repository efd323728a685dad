// Read-only workspace connections kept open between calls, so that a call does not
// open the database and parse its schema again. A kept connection is handed out only
// while the file at its path is still the one it opened, unchanged on the outside;
// SQLite itself makes every new transaction on it see the file as it is then.

#ifndef OSTREL_STORAGE_DB_READ_CONNECTION_POOL_H_
#define OSTREL_STORAGE_DB_READ_CONNECTION_POOL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>

#include "storage/db/sqlite.h"
#include "storage/db/workspace_db.h"
#include "support/error.h"

namespace ostrel::storage {

// What stat tells of a database file: a file renamed over it, or deleted and made
// again, has another inode while a kept connection holds the old one open.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path; none when stat fails.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// A read-only connection and what is known of it.
struct ReadConnection {
  sqlite::Connection connection;
  std::optional<FileStamp> stamp;       // of the file before it was opened; none: never kept
  std::optional<int64_t> checked_schema;  // the schema version its tables were last checked at
  bool reused = false;                  // served an earlier call
};

class ReadConnectionPool {
 public:
  explicit ReadConnectionPool(size_t capacity) : capacity_(capacity) {}
  ReadConnectionPool(const ReadConnectionPool&) = delete;
  ReadConnectionPool& operator=(const ReadConnectionPool&) = delete;

  // A kept connection to the database at path whose file still has the stamp it had
  // when the connection was opened, taken out of the pool; else a new read-only one
  // (query_only, waiting busy_timeout_ms for the database). Kept connections to an older
  // file at path are closed.
  Result<ReadConnection> take(const std::filesystem::path& path, int busy_timeout_ms = kBusyTimeoutMs);

  // Keeps read for a later take, outside any transaction, unless its file is unknown or
  // in WAL mode: there an open connection holds a lock on the database between calls
  // and leaves the WAL behind when the desktop application closes. The least recently
  // given back goes when the pool is full.
  void give_back(const std::filesystem::path& path, ReadConnection read);

  // Connections kept now.
  size_t size() const;

 private:
  struct Kept {
    std::filesystem::path path;
    ReadConnection read;
  };

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Kept> kept_;  // most recently given back first
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DB_READ_CONNECTION_POOL_H_
