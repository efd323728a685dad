// Reading one media file whole, with a hard cap, through a single descriptor that is
// proven to be the regular file whose path was checked: a link swapped in after the
// check, a named pipe or a device is refused without being read or waited on.

#ifndef OSTREL_MEDIA_MEDIA_FILE_H_
#define OSTREL_MEDIA_MEDIA_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/error.h"

namespace ostrel::media {

// 20 MiB: the most one media file may hold.
inline constexpr size_t kMaxMediaFileBytes = 20 * 1024 * 1024;

// The content of the regular file at path, 1 to kMaxMediaFileBytes bytes, reading at
// most one byte past the limit whatever the file's size claimed. A symbolic link at
// path is not followed; the file opened must be the one path named when checked.
Result<std::vector<uint8_t>> read_media_file(const std::filesystem::path& path);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_MEDIA_FILE_H_
