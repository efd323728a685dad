/*
 * Keeps read connections between uses and hands one out again only while the file's device, inode,
 * size and modification time match the stamp taken before it was opened. take reuses a match or
 * opens afresh; give_back keeps a connection unless it is unstamped, mid-transaction or in WAL
 * mode, then trims to capacity.
 */
#include "storage/db/read_connection_pool.h"

#include <sys/stat.h>

#include <utility>

#include "storage/db/workspace_db.h"

namespace ostrel::storage {
namespace {

bool in_wal_mode(sqlite::Connection& connection) {
  auto row = connection.query_row("PRAGMA journal_mode", {});
  // When the mode cannot be read, the connection is treated as WAL and so is not kept.
  if (!row) return true;
  auto mode = row->text(0);
  return !mode || *mode == "wal";
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  // Modification time in nanoseconds: 2 s and 5 ns give 2,000,000,005.
  return FileStamp{status.st_dev, status.st_ino, status.st_size,
                   int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

Result<ReadConnection> ReadConnectionPool::take(const std::filesystem::path& path, int busy_timeout_ms) {
  // Stamped before opening: a file replaced in between then fails the next take's
  // comparison instead of passing it.
  const std::optional<FileStamp> stamp = stamp_of(path);
  // Stale connections, like evicted ones in give_back, go to a local list and are closed only
  // after the lock is released.
  std::list<Kept> stale;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      const auto next = std::next(it);
      if (it->path == path) {
        // A missing stamp never matches, so a file whose status cannot be read is always opened
        // afresh.
        if (stamp && it->read.stamp == stamp) {
          ReadConnection read = std::move(it->read);
          kept_.erase(it);
          read.reused = true;
          return read;
        }
        stale.splice(stale.end(), kept_, it);
      }
      it = next;
    }
  }
  auto connection = open_database(path, Access::kRead, busy_timeout_ms);
  if (!connection) return std::unexpected(connection.error());
  return ReadConnection{std::move(*connection), stamp, std::nullopt, false};
}

void ReadConnectionPool::give_back(const std::filesystem::path& path, ReadConnection read) {
  if (!read.stamp || read.connection.in_transaction() || in_wal_mode(read.connection)) return;
  std::list<Kept> evicted;
  const std::lock_guard lock(mutex_);
  kept_.push_front(Kept{path, std::move(read)});
  while (kept_.size() > capacity_) evicted.splice(evicted.end(), kept_, std::prev(kept_.end()));
}

size_t ReadConnectionPool::size() const {
  const std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace ostrel::storage
