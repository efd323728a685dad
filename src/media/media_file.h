// Reading one media file whole, with a hard cap, through a single descriptor reached
// from the import folder one component at a time: a link swapped in anywhere below the
// folder after the path was checked, a named pipe or a device is refused without being
// read or waited on.

#ifndef OSTREL_MEDIA_MEDIA_FILE_H_
#define OSTREL_MEDIA_MEDIA_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/error.h"

namespace ostrel::media {

// The content of the regular file at path, 1 to limits::kMediaFileMaxBytes bytes, reading at
// most one byte past the limit whatever the file's size claimed. No symbolic link below
// folder is followed, and the file read is the one looked at before it was opened.
// REQUIRES: folder and path are canonical and path lies inside folder.
Result<std::vector<uint8_t>> read_media_file(const std::filesystem::path& folder,
                                             const std::filesystem::path& path);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_MEDIA_FILE_H_
