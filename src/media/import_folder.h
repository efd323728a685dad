// The one folder media are imported from, "mcp-imports" in the data directory, and the
// files named inside it: every path is made canonical first, so neither ".." nor a
// symbolic link can lead a name out of the folder.

#ifndef OSTREL_MEDIA_IMPORT_FOLDER_H_
#define OSTREL_MEDIA_IMPORT_FOLDER_H_

#include <filesystem>
#include <string_view>

#include "support/error.h"

namespace ostrel::media {

// The canonical path of data_dir / "mcp-imports"; fails when the data directory or the
// folder is missing, or when the folder lies outside the canonical data directory.
Result<std::filesystem::path> import_folder(const std::filesystem::path& data_dir);

// The canonical path of the file that file_path names: an absolute file_path as it is,
// any other inside folder. Fails unless it exists and lies inside folder.
// REQUIRES: folder is canonical.
Result<std::filesystem::path> resolve_media_path(const std::filesystem::path& folder, std::string_view file_path);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_IMPORT_FOLDER_H_
