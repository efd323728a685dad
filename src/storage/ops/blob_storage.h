// The blobs table of a workspace database, where imported media keep their bytes under
// their content key: stored once per key, made live again when marked deleted, and
// refused when a row of that key holds other content or another MIME type.

#ifndef OSTREL_STORAGE_OPS_BLOB_STORAGE_H_
#define OSTREL_STORAGE_OPS_BLOB_STORAGE_H_

#include <set>
#include <string>
#include <vector>

#include "media/prepare_media.h"
#include "storage/db/sqlite.h"
#include "support/error.h"

namespace ostrel::storage {

// Stores the bytes of every prepared entry, in order, and reads each row back.
// REQUIRES: connection is inside the caller's write transaction; nothing is committed.
// An empty list runs no statement at all.
Result<void> store_media_blobs(sqlite::Connection& connection, const std::vector<media::Prepared>& prepared);

// The column names among the rows of "PRAGMA table_info(blobs)": the text of the
// second column of each row. REQUIRES: table_info has not been stepped yet.
Result<std::set<std::string>> blob_columns(sqlite::Statement& table_info);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_OPS_BLOB_STORAGE_H_
