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

class ReadWeighing;
class Storage;

// The reads of one operation, run inside the deferred transaction.
using ReadWork = std::function<Result<void>(sqlite::Connection&)>;

namespace storage {

// A read that decodes whole documents: the stored rows of `document_id`, or every
// document of the workspace when none is given. With a weighing, it weighs them first
// and may stop (ReadWeighing). Without one it reads in a place of its own and counts as
// large: it holds a claim on the heap while it runs, so that no give-back stalls it.
struct WholeRead {
  std::optional<std::string_view> document_id;
  ReadWeighing* weighing = nullptr;
};

// Opens workspace_id read-only, or takes the storage's kept connection to it, runs
// "BEGIN DEFERRED", the checks of open_workspace, then work; afterwards "ROLLBACK"
// while a transaction is open (its failure ignored). Returns the first error of open,
// begin, checks or work. A whole-document read stopped by its weighing runs no work
// and succeeds.
Result<void> run_read_transaction(const Storage& storage, std::string_view workspace_id, const ReadWork& work,
                                  const WholeRead* whole = nullptr);

// The error a read stopped by its weighing gives in place of its value; its caller looks
// at the weighing, not at this.
Error stopped_read();

// run_read_transaction of a work that gives a value (a Result): that value, or the
// first error.
template <class Work>
std::invoke_result_t<Work&, sqlite::Connection&> with_read_transaction(const Storage& storage,
                                                                       std::string_view workspace_id, Work&& work,
                                                                       const WholeRead* whole = nullptr) {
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
      whole);
  if (!done) return std::unexpected(std::move(done.error()));
  if (!value) return std::unexpected(stopped_read());
  return std::move(*value);
}

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_HANDLE_READ_TRANSACTION_H_
