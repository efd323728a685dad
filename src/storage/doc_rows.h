// The stored rows of one document: an optional snapshot and update rows in clock
// order, read for loading; and the appending of one update row with a clock later
// than the document's last. Snapshots are never written, update rows never changed.

#ifndef OSTREL_STORAGE_DOC_ROWS_H_
#define OSTREL_STORAGE_DOC_ROWS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite.h"
#include "support/error.h"

namespace ostrel::storage {

// The blobs a document is built from, each one version-1 update.
struct DocRows {
  std::optional<sqlite::Bytes> snapshot;
  std::vector<sqlite::Bytes> updates;  // in created_at order

  // True when the document is not stored at all.
  bool empty() const { return !snapshot && updates.empty(); }
};

// The first snapshot row's data, or none. A data value that is not a blob fails.
Result<std::optional<sqlite::Bytes>> query_snapshot(sqlite::Connection& connection, std::string_view doc_id);

// Every update row's data in created_at order (rows of equal clocks as SQLite returns
// them). A data value that is not a blob fails.
Result<std::vector<sqlite::Bytes>> query_updates(sqlite::Connection& connection, std::string_view doc_id);

// Snapshot, then every update row, all read before the caller decodes any.
Result<DocRows> read_doc_rows(sqlite::Connection& connection, std::string_view doc_id);

// The document's last clock text; none when it has no clocks row.
Result<std::optional<std::string>> query_last_clock(sqlite::Connection& connection, std::string_view doc_id);

// Appends one update row with a fresh clock and upserts the clocks row. Opens no
// transaction: the caller's decides what stays. Fails with "Unsupported SQLite clock
// timestamp" when the last clock is not in the clock shape, and when the new clock
// would pass 9999-12-31 23:59:59.999; nothing is written then.
Result<void> append_update(sqlite::Connection& connection, std::string_view doc_id,
                           std::span<const uint8_t> update);

// True when the document has a snapshot or an update row.
Result<bool> query_doc_exists(sqlite::Connection& connection, std::string_view doc_id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOC_ROWS_H_
