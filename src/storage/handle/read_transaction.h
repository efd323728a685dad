// The pattern every read operation follows: open the workspace database read-only,
// begin a deferred transaction so that all reads see one state of the database, and
// roll it back at the end, whatever the outcome. The connection is kept for the next
// call when the call succeeded.

#ifndef OSTREL_STORAGE_HANDLE_READ_TRANSACTION_H_
#define OSTREL_STORAGE_HANDLE_READ_TRANSACTION_H_

#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "storage/db/sqlite.h"
#include "support/error.h"

namespace ostrel {

class Storage;

// The reads of one operation, run inside the deferred transaction.
using ReadWork = std::function<Result<void>(sqlite::Connection&)>;

namespace storage {

// What a read does when another connection holds the database: wait up to the busy
// timeout, or fail at once with SQLite's "database is locked".
enum class OnBusy { kWait, kFail };

// Opens workspace_id read-only, or takes the storage's kept connection to it, runs
// "BEGIN DEFERRED", the checks of open_workspace, then work; afterwards "ROLLBACK"
// while a transaction is open (its failure ignored). Returns the first error of open,
// begin, checks or work.
Result<void> run_read_transaction(const Storage& storage, std::string_view workspace_id, const ReadWork& work,
                                  OnBusy on_busy = OnBusy::kWait);

// run_read_transaction of a work that gives a value (a Result): that value, or the
// first error.
template <class Work>
std::invoke_result_t<Work&, sqlite::Connection&> with_read_transaction(const Storage& storage,
                                                                       std::string_view workspace_id, Work&& work,
                                                                       OnBusy on_busy = OnBusy::kWait) {
  using Value = typename std::invoke_result_t<Work&, sqlite::Connection&>::value_type;
  std::optional<Value> value;
  auto done = run_read_transaction(
      storage, workspace_id,
      [&](sqlite::Connection& connection) -> Result<void> {
        auto result = work(connection);
        if (!result) return std::unexpected(std::move(result.error()));
        value.emplace(std::move(*result));
        return {};
      },
      on_busy);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*value);
}

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_HANDLE_READ_TRANSACTION_H_
