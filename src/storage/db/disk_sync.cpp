/*
 * Flushes paths with POSIX open and fsync. It creates folder chains while noting which folders
 * were new, so that each new folder's parent can be flushed to record its entry.
 */
#include "storage/db/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "support/utf8_text.h"

namespace ostrel::storage {

Result<void> sync_to_disk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error(std::generic_category().message(errno)));
  const int synced = ::fsync(fd);
  // errno is saved before close, which may overwrite it.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(Error(std::generic_category().message(error)));
  return {};
}

Result<std::vector<std::filesystem::path>> create_folders_synced(const std::filesystem::path& folder) {
  // The folders missing now are the ones create_directories makes; a status that
  // cannot be read ends the walk, and the creation reports it.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // A path ending in a separator has no filename, and its parent_path is the same folder without
  // the separator: "a/b/" gives "a/b".
  const std::filesystem::path start = folder.has_filename() ? folder : folder.parent_path();
  for (std::filesystem::path p = start; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p, ec) || ec) break;
    missing.push_back(p);
    // The root is its own parent, so the walk stops there.
    if (p == p.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  ec.clear();
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(ec.message()));
  for (const std::filesystem::path& made : missing) {
    // A single relative folder such as "data" has no parent path, so the current directory is
    // flushed.
    const std::filesystem::path parent = made.has_parent_path() ? made.parent_path() : ".";
    if (auto synced = sync_to_disk(parent); !synced) {
      return std::unexpected(Error::caused_by("Cannot sync folder " + to_text_lossy(parent.string()) +
                                                  " after creating " + to_text_lossy(made.string()),
                                              synced.error()));
    }
  }
  return missing;
}

}  // namespace ostrel::storage
