// The stored rows of one document: an optional snapshot and update rows in clock
// order, read for loading; and the appending of one update row with a clock later
// than the document's last. Snapshots are never written, update rows never changed.

#ifndef OSTREL_STORAGE_DOCS_DOC_ROWS_H_
#define OSTREL_STORAGE_DOCS_DOC_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/sqlite.h"
#include "storage/docs/rows_digest.h"
#include "support/error.h"

namespace ostrel::storage {

// The blobs a document is built from, each one version-1 update.
struct DocRows {
  std::optional<sqlite::Bytes> snapshot;
  std::vector<sqlite::Bytes> updates;  // in created_at order

  // True when the document is not stored at all.
  bool empty() const { return !snapshot && updates.empty(); }

  // The bytes of the snapshot and the updates together.
  size_t bytes() const {
    size_t total = snapshot ? snapshot->size() : 0;
    for (const sqlite::Bytes& update : updates) total += update.size();
    return total;
  }
};

// Every update row's data in created_at order (rows of equal clocks as SQLite returns
// them). A data value that is not a blob fails.
Result<std::vector<sqlite::Bytes>> query_updates(sqlite::Connection& connection, std::string_view doc_id);

// The first snapshot row's data or none, then every update row, all read before the
// caller decodes any. A data value that is not a blob fails.
Result<DocRows> read_doc_rows(sqlite::Connection& connection, std::string_view doc_id);

// The digest of rows already read, as DocRowReader::digest gives it for the same rows.
std::optional<RowsDigest> rows_digest(RowsHasher& hasher, const DocRows& rows);

// The rows of one document after another, as a read over a whole workspace takes
// them. REQUIRES: the connection outlives the reader.
class DocRowReader {
 public:
  explicit DocRowReader(sqlite::Connection& connection) : connection_(connection) {}

  // read_doc_rows of doc_id, with its errors.
  Result<DocRows> read(std::string_view doc_id);

  // rows_digest of what read gives, hashed in SQLite's memory without copying a row
  // (none when hashing failed); fails as read does.
  Result<std::optional<RowsDigest>> digest(std::string_view doc_id, RowsHasher& hasher);

 private:
  template <class OnSnapshot, class OnUpdate>
  Result<void> visit(std::string_view doc_id, OnSnapshot on_snapshot, OnUpdate on_update);

  sqlite::Connection& connection_;
};

// The document's last clock text; none when it has no clocks row.
Result<std::optional<std::string>> query_last_clock(sqlite::Connection& connection, std::string_view doc_id);

// Appends one update row with a fresh clock and upserts the clocks row. Opens no
// transaction: the caller's decides what stays. Fails with "Unsupported SQLite clock
// timestamp" when the last clock is not in the clock shape, and with "Clock of {doc_id}
// would pass 9999-12-31 23:59:59.999" when the new clock would; nothing is written then.
Result<void> append_update(sqlite::Connection& connection, std::string_view doc_id,
                           std::span<const uint8_t> update);

// True when the document has a snapshot or an update row.
Result<bool> query_doc_exists(sqlite::Connection& connection, std::string_view doc_id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_DOC_ROWS_H_
