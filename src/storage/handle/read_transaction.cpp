#include "storage/handle/read_transaction.h"

#include "storage/db/read_connection_pool.h"
#include "storage/db/workspace_db.h"
#include "storage/handle/shared.h"
#include "storage/storage.h"
#include "support/heap.h"

namespace ostrel::storage {
namespace {

// length() of a blob is taken from its row header: the rows' overflow pages stay
// unread, the pages that hold their headers are the ones the read loads next.
constexpr std::string_view kDocumentSql =
    "SELECT (SELECT coalesce(sum(length(data)),0) FROM snapshots WHERE doc_id=?1)"
    " + (SELECT coalesce(sum(length(data)),0) FROM updates WHERE doc_id=?1)";
// A search reads every document: the database's size bounds what it decodes, and is
// told by its header alone, however many rows it holds.
constexpr std::string_view kWorkspaceSql =
    "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()";

// The checks of open_workspace, inside the transaction so that they see the state the
// work reads. The tables are checked again only when the schema has changed since.
Result<void> check_workspace(ReadConnection& read, std::string_view workspace_id) {
  auto version = read.connection.query_row("PRAGMA schema_version", {});
  if (!version) return std::unexpected(version.error());
  auto schema = version->integer(0);
  if (!schema) return std::unexpected(schema.error());
  if (read.checked_schema != *schema) {
    read.checked_schema.reset();
    if (auto checked = check_schema(read.connection); !checked) return checked;
    read.checked_schema = *schema;
  }
  return check_space_id(read.connection, workspace_id);
}

// What a whole read will decode at most.
Result<uint64_t> weigh(sqlite::Connection& connection, std::optional<std::string_view> document_id) {
  auto row = document_id ? connection.query_row(kDocumentSql, {*document_id}) : connection.query_row(kWorkspaceSql, {});
  if (!row) return std::unexpected(row.error());
  auto bytes = row->integer(0);
  if (!bytes) return std::unexpected(bytes.error());
  return static_cast<uint64_t>(*bytes < 0 ? 0 : *bytes);
}

// A weighed read's first steps meet the database as it is now: another connection
// holding it stops the read unweighed, and its connection is dropped, since even giving
// it back would wait; any other failure is the read's own.
struct Weighed {
  ReadWeighing* weighing = nullptr;  // none: an unweighed read, which waits
  bool held = false;

  Result<void> stopped_if_held(Error error) {
    if (weighing == nullptr || !sqlite::held_by_another(error)) return std::unexpected(std::move(error));
    held = true;
    weighing->stop();
    return {};
  }
};

// The weighing's part of the transaction, on a connection that does not wait for the
// database: true when the read goes on, false when it stopped.
Result<bool> weigh_first(ReadConnection& read, std::optional<std::string_view> document_id, Weighed& weighed) {
  ReadWeighing& weighing = *weighed.weighing;
  auto bytes = weigh(read.connection, document_id);
  if (!bytes) {
    if (auto stopped = weighed.stopped_if_held(std::move(bytes.error())); !stopped) {
      return std::unexpected(std::move(stopped.error()));
    }
    return false;
  }
  // Weighed, the rest of a light read, and the connection kept after it, wait for the
  // database as every read does.
  if (auto set = read.connection.set_busy_timeout(kBusyTimeoutMs); !set) return std::unexpected(set.error());
  if (weighing.heavy(*bytes)) {
    weighing.stop();
    return false;
  }
  weighing.light();
  return true;
}

Result<void> run(ReadConnection& read, std::string_view workspace_id, const ReadWork& work, const WholeRead* whole,
                 Weighed& weighed) {
  auto transaction = sqlite::Transaction::begin(read.connection, sqlite::TransactionKind::kDeferred);
  if (!transaction) return weighed.stopped_if_held(std::move(transaction.error()));
  if (auto checked = check_workspace(read, workspace_id); !checked) {
    return weighed.stopped_if_held(std::move(checked.error()));
  }
  LargeHeapClaim claim;
  if (weighed.weighing != nullptr) {
    auto goes_on = weigh_first(read, whole->document_id, weighed);
    if (!goes_on) return std::unexpected(std::move(goes_on.error()));
    if (!*goes_on) return {};
  } else if (whole != nullptr) {
    claim.claim(GiveBack::kIfPutOff);
  }
  // The transaction is never committed: its end rolls back.
  return work(read.connection);
}

}  // namespace

Error stopped_read() { return Error("The read stopped before decoding, to wait for a place of its own"); }

Result<void> run_read_transaction(const Storage& storage, std::string_view workspace_id, const ReadWork& work,
                                  const WholeRead* whole) {
  auto path = find_workspace_database(storage, workspace_id);
  if (!path) return std::unexpected(path.error());
  Weighed weighed{whole != nullptr ? whole->weighing : nullptr};
  const bool weighs = weighed.weighing != nullptr;
  // A weighing never waits for the database, from the opening of a connection on.
  auto read = storage.shared().read_connections.take(*path, weighs ? 0 : kBusyTimeoutMs);
  if (!read) return weighed.stopped_if_held(std::move(read.error()));
  // A kept connection waits as every read does: not while it weighs.
  if (weighs) {
    if (auto set = read->connection.set_busy_timeout(0); !set) return std::unexpected(set.error());
  }
  auto result = run(*read, workspace_id, work, whole, weighed);
  if (weighed.held) return result;
  // Only a connection that served a whole call, or stopped before decoding, is kept.
  if (result) storage.shared().read_connections.give_back(*path, std::move(*read));
  return result;
}

}  // namespace ostrel::storage
