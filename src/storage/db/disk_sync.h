// Flushing files and folders to the disk, so that a copy, a rename or a new folder
// survives a crash of the machine and not only of the program.

#ifndef OSTREL_STORAGE_DB_DISK_SYNC_H_
#define OSTREL_STORAGE_DB_DISK_SYNC_H_

#include <filesystem>
#include <vector>

#include "support/error.h"

namespace ostrel::storage {

// Flushes the file or folder at path; the error is the system's text alone.
Result<void> sync_to_disk(const std::filesystem::path& path);

// Creates folder with every missing parent, then flushes the parent of each folder
// it made, so that their entries are on the disk. Returns the folders made, outermost
// first; none when folder existed. Fails with the file-system error when a folder
// cannot be made, or "Cannot sync folder {parent} after creating {folder}" with the
// system's text as the cause.
Result<std::vector<std::filesystem::path>> create_folders_synced(const std::filesystem::path& folder);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DB_DISK_SYNC_H_
