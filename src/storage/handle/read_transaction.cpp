#include "storage/handle/read_transaction.h"

#include "storage/db/read_connection_pool.h"
#include "storage/db/workspace_db.h"
#include "storage/handle/shared.h"
#include "storage/storage.h"

namespace ostrel::storage {
namespace {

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

Result<void> run(ReadConnection& read, std::string_view workspace_id, const ReadWork& work) {
  auto transaction = sqlite::Transaction::begin(read.connection, sqlite::TransactionKind::kDeferred);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto checked = check_workspace(read, workspace_id); !checked) return std::unexpected(checked.error());
  // The transaction is never committed: its end rolls back.
  return work(read.connection);
}

}  // namespace

Result<void> run_read_transaction(const Storage& storage, std::string_view workspace_id, const ReadWork& work,
                                  OnBusy on_busy) {
  auto path = find_workspace_database(storage, workspace_id);
  if (!path) return std::unexpected(path.error());
  auto read = storage.shared().read_connections.take(*path);
  if (!read) return std::unexpected(read.error());
  const bool fail_at_once = on_busy == OnBusy::kFail;
  if (fail_at_once) {
    if (auto set = read->connection.set_busy_timeout(0); !set) return std::unexpected(set.error());
  }
  auto result = run(*read, workspace_id, work);
  // A kept connection waits as every other read does.
  if (result && fail_at_once) result = read->connection.set_busy_timeout(kBusyTimeoutMs);
  // Only a connection that served a whole call is kept for the next.
  if (result) storage.shared().read_connections.give_back(*path, std::move(*read));
  return result;
}

}  // namespace ostrel::storage
