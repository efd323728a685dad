/*
 * Reads a document's stored rows and appends new update rows. read_doc_rows runs the snapshot
 * query, then the ordered updates query, and returns the first error either meets. append_update
 * reads the last clock, derives the next one with next_clock, inserts the update row and then
 * upserts the clocks row with that same text. Neither write is wrapped in a transaction here.
 */
#include "storage/doc_rows.h"

#include <chrono>

#include "storage/clock.h"

namespace ostrel::storage {

Result<std::optional<sqlite::Bytes>> query_snapshot(sqlite::Connection& connection, std::string_view doc_id) {
  auto statement = connection.query("SELECT data FROM snapshots WHERE doc_id=?", {doc_id});
  if (!statement) return std::unexpected(statement.error());
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(has_row.error());
  // Only the first matching row is read; any further snapshot rows for the same id are left
  // unstepped.
  if (!*has_row) return std::optional<sqlite::Bytes>();
  auto data = statement->blob(0);
  if (!data) return std::unexpected(data.error());
  return std::optional<sqlite::Bytes>(std::move(*data));
}

Result<std::vector<sqlite::Bytes>> query_updates(sqlite::Connection& connection, std::string_view doc_id) {
  auto statement = connection.query("SELECT data FROM updates WHERE doc_id=? ORDER BY created_at", {doc_id});
  if (!statement) return std::unexpected(statement.error());
  std::vector<sqlite::Bytes> updates;
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) break;
    auto data = statement->blob(0);
    if (!data) return std::unexpected(data.error());
    updates.push_back(std::move(*data));
  }
  return updates;
}

Result<DocRows> read_doc_rows(sqlite::Connection& connection, std::string_view doc_id) {
  auto snapshot = query_snapshot(connection, doc_id);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto updates = query_updates(connection, doc_id);
  if (!updates) return std::unexpected(updates.error());
  return DocRows{std::move(*snapshot), std::move(*updates)};
}

Result<std::optional<std::string>> query_last_clock(sqlite::Connection& connection, std::string_view doc_id) {
  // max() over no rows still yields one row holding NULL, so query_row succeeds and optional_text
  // gives none for a document without a clock.
  auto row = connection.query_row("SELECT max(timestamp) FROM clocks WHERE doc_id=?", {doc_id});
  if (!row) return std::unexpected(row.error());
  return row->optional_text(0);
}

Result<void> append_update(sqlite::Connection& connection, std::string_view doc_id,
                           std::span<const uint8_t> update) {
  auto last_text = query_last_clock(connection, doc_id);
  if (!last_text) return std::unexpected(last_text.error());
  const ClockTime now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  std::optional<ClockTime> last;
  if (*last_text) {
    auto parsed = parse_clock(**last_text);
    if (!parsed) return std::unexpected(Error::caused_by("Unsupported SQLite clock timestamp", parsed.error()));
    last = *parsed;
  }
  // Worked: last 10:00:00.123 and now 10:00:00.100 give 10:00:00.124; with now 10:00:05.000 the
  // clock is now itself.
  const std::optional<ClockTime> next = next_clock(last, now);
  if (!next) return fail("Clock of " + std::string(doc_id) + " would pass " + format_clock(kLastClock));
  const std::string clock = format_clock(*next);
  // If the update insert fails, the clocks row is left untouched.
  if (auto inserted = connection.execute("INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,?3)",
                                         {doc_id, update, std::string_view(clock)});
      !inserted) {
    return inserted;
  }
  // The upsert keeps one clocks row per doc_id and overwrites its timestamp with the clock just
  // used, so the next append starts after it.
  return connection.execute(
      "INSERT INTO clocks(doc_id,timestamp) VALUES (?1,?2) "
      "ON CONFLICT(doc_id) DO UPDATE SET timestamp=excluded.timestamp",
      {doc_id, std::string_view(clock)});
}

Result<bool> query_doc_exists(sqlite::Connection& connection, std::string_view doc_id) {
  // The UNION makes a document with only update rows, or only a snapshot, count as existing.
  auto row = connection.query_row(
      "SELECT EXISTS(SELECT 1 FROM snapshots WHERE doc_id=?1 UNION SELECT 1 FROM updates WHERE doc_id=?1)",
      {doc_id});
  if (!row) return std::unexpected(row.error());
  auto exists = row->integer(0);
  if (!exists) return std::unexpected(exists.error());
  return *exists != 0;
}

}  // namespace ostrel::storage
