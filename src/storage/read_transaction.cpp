#include "storage/read_transaction.h"

#include "storage/workspace.h"

namespace ostrel::storage {

Result<nlohmann::json> with_read_transaction(const Storage& storage, std::string_view workspace_id,
                                             const ReadWork& work) {
  auto connection = open_workspace(storage, workspace_id, Access::kRead);
  if (!connection) return std::unexpected(connection.error());
  auto transaction = sqlite::Transaction::begin(*connection, sqlite::TransactionKind::kDeferred);
  if (!transaction) return std::unexpected(transaction.error());
  // The transaction is never committed: its end rolls back before the connection closes.
  return work(*connection);
}

}  // namespace ostrel::storage
