/*
 * Reads a document's rows as owned copies or straight from SQLite's memory, and appends update
 * rows. DocRowReader::visit is the one reading path: it steps the snapshot query, then the ordered
 * update query, and passes each blob to a callback. read copies the blobs; digest feeds them to a
 * RowsHasher. append_update derives the next clock, inserts the update, then upserts the clocks
 * row.
 */
#include "storage/docs/doc_rows.h"

#include <chrono>

#include "storage/docs/clock.h"

namespace ostrel::storage {
namespace {

// query_updates and visit share these texts, so both read the same rows in the same order.
constexpr std::string_view kSnapshotSql = "SELECT data FROM snapshots WHERE doc_id=?";
constexpr std::string_view kUpdatesSql = "SELECT data FROM updates WHERE doc_id=? ORDER BY created_at";

}  // namespace

Result<std::vector<sqlite::Bytes>> query_updates(sqlite::Connection& connection, std::string_view doc_id) {
  auto statement = connection.query(kUpdatesSql, {doc_id});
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
  return DocRowReader(connection).read(doc_id);
}

std::optional<RowsDigest> rows_digest(RowsHasher& hasher, const DocRows& rows) {
  if (rows.snapshot) {
    // begin gets the snapshot bytes or nullopt, just as visit passes them, so a missing snapshot
    // hashes the same on both paths.
    hasher.begin(std::span<const uint8_t>(*rows.snapshot));
  } else {
    hasher.begin(std::nullopt);
  }
  for (const sqlite::Bytes& row : rows.updates) hasher.add_update(row);
  return hasher.finish();
}

// The first snapshot row, then every update row as query_updates reads them, each
// handed over in SQLite's memory. The connection keeps the two statements between
// documents.
template <class OnSnapshot, class OnUpdate>
Result<void> DocRowReader::visit(std::string_view doc_id, OnSnapshot on_snapshot, OnUpdate on_update) {
  auto snapshot = connection_.query(kSnapshotSql, {doc_id});
  if (!snapshot) return std::unexpected(snapshot.error());
  auto has_row = snapshot->step();
  if (!has_row) return std::unexpected(has_row.error());
  // Only the first snapshot row is stepped, and the snapshot callback runs exactly once, with or
  // without data.
  if (*has_row) {
    auto data = snapshot->blob_view(0);
    if (!data) return std::unexpected(data.error());
    // Callbacks get a view, not a copy: read copies it at once, and digest hashes it before the
    // next step.
    on_snapshot(std::optional<std::span<const uint8_t>>(*data));
  } else {
    on_snapshot(std::optional<std::span<const uint8_t>>());
  }
  auto updates = connection_.query(kUpdatesSql, {doc_id});
  if (!updates) return std::unexpected(updates.error());
  for (;;) {
    has_row = updates->step();
    if (!has_row) return std::unexpected(has_row.error());
    // Success is returned only here, after the last update row. An error on any step returns at
    // once, after the earlier callbacks have already run.
    if (!*has_row) return {};
    auto data = updates->blob_view(0);
    if (!data) return std::unexpected(data.error());
    on_update(*data);
  }
}

Result<DocRows> DocRowReader::read(std::string_view doc_id) {
  DocRows rows;
  auto done = visit(
      doc_id,
      [&rows](std::optional<std::span<const uint8_t>> snapshot) {
        if (snapshot) rows.snapshot.emplace(snapshot->begin(), snapshot->end());
      },
      [&rows](std::span<const uint8_t> row) { rows.updates.emplace_back(row.begin(), row.end()); });
  if (!done) return std::unexpected(done.error());
  return rows;
}

Result<std::optional<RowsDigest>> DocRowReader::digest(std::string_view doc_id, RowsHasher& hasher) {
  auto done = visit(
      doc_id, [&hasher](std::optional<std::span<const uint8_t>> snapshot) { hasher.begin(snapshot); },
      [&hasher](std::span<const uint8_t> row) { hasher.add_update(row); });
  if (!done) return std::unexpected(done.error());
  // finish runs only when every row was fed. Its none, when hashing failed, is returned as a
  // successful empty optional.
  return hasher.finish();
}

Result<std::optional<std::string>> query_last_clock(sqlite::Connection& connection, std::string_view doc_id) {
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
    // The parse reason is kept as the cause; for example, a clock without its seconds field fails
    // as premature end of input.
    if (!parsed) return std::unexpected(Error::caused_by("Unsupported SQLite clock timestamp", parsed.error()));
    last = *parsed;
  }
  // For example, last 10:00:00.123 and now 10:00:00.050 give 10:00:00.124, so created_at still
  // orders this row after the last one.
  const std::optional<ClockTime> next = next_clock(last, now);
  if (!next) return fail("Clock of " + std::string(doc_id) + " would pass " + format_clock(kLastClock));
  const std::string clock = format_clock(*next);
  // The update is inserted before the clock; if the insert fails, the clocks row keeps its old
  // value.
  if (auto inserted = connection.execute("INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,?3)",
                                         {doc_id, update, std::string_view(clock)});
      !inserted) {
    return inserted;
  }
  // Both rows carry the same clock text, which the next append reads back as its last clock.
  return connection.execute(
      "INSERT INTO clocks(doc_id,timestamp) VALUES (?1,?2) "
      "ON CONFLICT(doc_id) DO UPDATE SET timestamp=excluded.timestamp",
      {doc_id, std::string_view(clock)});
}

Result<bool> query_doc_exists(sqlite::Connection& connection, std::string_view doc_id) {
  auto row = connection.query_row(
      "SELECT EXISTS(SELECT 1 FROM snapshots WHERE doc_id=?1 UNION SELECT 1 FROM updates WHERE doc_id=?1)",
      {doc_id});
  if (!row) return std::unexpected(row.error());
  auto exists = row->integer(0);
  if (!exists) return std::unexpected(exists.error());
  return *exists != 0;
}

}  // namespace ostrel::storage
