// The write gate: every write of the program runs its body through with_write_gate,
// which allows it only when writes are enabled and the desktop application is closed,
// backs the database up first, and commits the body's appends whole or not at all.

#ifndef OSTREL_STORAGE_HANDLE_WRITE_GATE_H_
#define OSTREL_STORAGE_HANDLE_WRITE_GATE_H_

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/db/sqlite.h"
#include "storage/storage.h"
#include "support/error.h"

namespace ostrel {

// The body of a write: runs on the workspace connection inside the gate's immediate
// transaction and returns the result object. It never commits or rolls back.
using WriteBody = std::function<Result<nlohmann::json>(sqlite::Connection&)>;

namespace storage {

// Runs body as one write of workspace_id: writes flag, write lock, desktop check,
// read-write open, backup, desktop check, "BEGIN IMMEDIATE", body, desktop check,
// "COMMIT". Returns the body's object with "backupPath" and "reopenOstrel" added;
// on any failure nothing of the write stays in the database (the backup does).
// A body that throws poisons the write lock, and the exception propagates.
Result<nlohmann::json> with_write_gate(const Storage& storage, std::string_view workspace_id,
                                       const WriteBody& body);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_HANDLE_WRITE_GATE_H_
