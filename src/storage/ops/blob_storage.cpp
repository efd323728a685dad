/*
 * Stores imported media in a workspace's blobs table. The table's columns are checked once per
 * call. Each prepared item is then compared with any row already under its key: the bytes are
 * inserted when there is no row, the row is made live again when bytes and MIME match, and the
 * item is refused otherwise. Every store is confirmed by reading the row back on the same
 * connection.
 */
#include "storage/ops/blob_storage.h"

#include <optional>

namespace ostrel::storage {
namespace {

// All six must exist; extra columns of the table are ignored.
constexpr const char* kRequiredColumns[] = {"key", "data", "mime", "size", "created_at", "deleted_at"};

Result<void> check_blob_schema(sqlite::Connection& connection) {
  auto table_info = connection.query("PRAGMA table_info(blobs)", {});
  if (!table_info) return std::unexpected(table_info.error());
  auto columns = blob_columns(*table_info);
  if (!columns) return std::unexpected(columns.error());
  for (const char* column : kRequiredColumns) {
    if (!columns->contains(column)) return fail("Unsupported Ostrel blob storage schema");
  }
  return {};
}

// Whether the row already stored under the key holds exactly these bytes and this
// MIME type; none when there is no such row.
Result<std::optional<bool>> matches_stored(sqlite::Connection& connection, const media::Prepared& item) {
  // The query does not filter on deleted_at, so a soft-deleted row with equal content counts as a
  // match and is revived below.
  auto found = connection.query("SELECT data,mime FROM blobs WHERE key=?", {item.blob_key});
  if (!found) return std::unexpected(found.error());
  auto has_row = found->step();
  if (!has_row) return std::unexpected(has_row.error());
  // No row gives an empty optional, which selects the insert branch.
  if (!*has_row) return std::optional<bool>();
  auto data = found->blob(0);
  if (!data) return std::unexpected(data.error());
  auto mime = found->text(1);
  if (!mime) return std::unexpected(mime.error());
  return std::optional<bool>(*data == item.bytes && *mime == item.mime);
}

Result<void> read_back(sqlite::Connection& connection, const media::Prepared& item) {
  // Unlike the match query, only a live row is read back, so the revive must have cleared
  // deleted_at.
  auto row = connection.query_row("SELECT data,mime,size FROM blobs WHERE key=? AND deleted_at IS NULL",
                                  {item.blob_key});
  if (!row) return std::unexpected(row.error());
  auto data = row->blob(0);
  if (!data) return std::unexpected(data.error());
  auto mime = row->text(1);
  if (!mime) return std::unexpected(mime.error());
  auto size = row->integer(2);
  if (!size) return std::unexpected(size.error());
  // The size column must equal the byte count, for example 1024 for a 1024-byte item.
  if (*data != item.bytes || *mime != item.mime || *size != static_cast<int64_t>(item.bytes.size())) {
    return fail("Media blob readback failed");
  }
  return {};
}

Result<void> store_one(sqlite::Connection& connection, const media::Prepared& item) {
  auto stored = matches_stored(connection, item);
  if (!stored) return std::unexpected(stored.error());
  Result<void> written;
  // The three cases are: no row (insert), a matching row (revive), or a conflicting row (refuse).
  if (!*stored) {
    written = connection.execute("INSERT INTO blobs(key,data,mime,size) VALUES (?1,?2,?3,?4)",
                                 {item.blob_key, std::span<const uint8_t>(item.bytes), item.mime,
                                  static_cast<int64_t>(item.bytes.size())});
  } else if (**stored) {
    // For a row that is already live this writes deleted_at=NULL again and changes nothing.
    written = connection.execute("UPDATE blobs SET deleted_at=NULL WHERE key=?", {item.blob_key});
  } else {
    return fail("Existing blob conflicts with imported content or MIME type");
  }
  // A failed write is returned before any read-back.
  if (!written) return written;
  return read_back(connection, item);
}

}  // namespace

Result<std::set<std::string>> blob_columns(sqlite::Statement& table_info) {
  std::set<std::string> columns;
  // Steps until the statement reports no row. Column 1 of table_info is the column name, and
  // repeated names collapse in the set.
  for (;;) {
    auto has_row = table_info.step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return columns;
    auto name = table_info.text(1);
    if (!name) return std::unexpected(name.error());
    columns.insert(std::move(*name));
  }
}

Result<void> store_media_blobs(sqlite::Connection& connection, const std::vector<media::Prepared>& prepared) {
  // With nothing to store, not even the schema check runs, so a missing blobs table goes
  // unnoticed.
  if (prepared.empty()) return {};
  if (auto checked = check_blob_schema(connection); !checked) return checked;
  for (const media::Prepared& item : prepared) {
    if (auto stored = store_one(connection, item); !stored) return stored;
  }
  return {};
}

}  // namespace ostrel::storage
