// The pattern every read operation follows: open the workspace database read-only,
// begin a deferred transaction so that all reads see one state of the database, and
// roll it back at the end, whatever the outcome. The connection is kept for the next
// call when the call succeeded.

#ifndef OSTREL_STORAGE_HANDLE_READ_TRANSACTION_H_
#define OSTREL_STORAGE_HANDLE_READ_TRANSACTION_H_

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/db/sqlite.h"
#include "support/error.h"

namespace ostrel {

class Storage;

// The reads of one operation, run inside the deferred transaction.
using ReadWork = std::function<Result<nlohmann::json>(sqlite::Connection&)>;

namespace storage {

// Opens workspace_id read-only, or takes the storage's kept connection to it, runs
// "BEGIN DEFERRED", the checks of open_workspace, then work; afterwards "ROLLBACK"
// while a transaction is open (its failure ignored). Returns the first error of open,
// begin, checks or work, else work's value.
Result<nlohmann::json> with_read_transaction(const Storage& storage, std::string_view workspace_id,
                                             const ReadWork& work);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_HANDLE_READ_TRANSACTION_H_
