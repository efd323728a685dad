// The write gate: every write of the program runs its body through
// Storage::with_write_gate, which allows it only when writes are enabled and the
// desktop application is closed, backs the database up first, and commits the
// body's appends whole or not at all.

#ifndef OSTREL_STORAGE_WRITE_GATE_H_
#define OSTREL_STORAGE_WRITE_GATE_H_

#include <functional>

#include <nlohmann/json.hpp>

#include "storage/sqlite.h"
#include "support/error.h"

namespace ostrel {

// The body of a write: runs on the workspace connection inside the gate's immediate
// transaction and returns the result object. It never commits or rolls back.
using WriteBody = std::function<Result<nlohmann::json>(sqlite::Connection&)>;

}  // namespace ostrel

#endif  // OSTREL_STORAGE_WRITE_GATE_H_
