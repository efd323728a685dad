// A throwaway data folder for the storage benchmarks: one workspace database with the
// desktop application's tables, filled by the benchmark, and a Storage over the folder.
// Any failure while building it aborts: a half-built workspace would measure nothing.

#ifndef BENCH_BENCH_WORKSPACE_H_
#define BENCH_BENCH_WORKSPACE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crdt/doc.h"
#include "crdt/transact.h"
#include "storage/sqlite.h"
#include "storage/storage.h"

namespace ostrel::bench {

// The update of one edit made by change: what the document gained since before it.
std::vector<uint8_t> edit(const crdt::Doc& doc, const std::function<void(crdt::TransactionMut&)>& change);

// The database of a workspace being filled.
class WorkspaceRows {
 public:
  explicit WorkspaceRows(sqlite::Connection& connection) : connection_(connection) {}

  // Appends one update row, created a millisecond after the row appended before it.
  void append(std::string_view doc_id, const std::vector<uint8_t>& update);

  sqlite::Connection& connection() { return connection_; }

 private:
  sqlite::Connection& connection_;
  int rows_ = 0;
};

class BenchWorkspace {
 public:
  enum class Writes { kOff, kOn };

  // Creates the workspace workspace_id in a new temporary data folder and fills it, in
  // one SQLite transaction, with fill.
  BenchWorkspace(std::string_view workspace_id, const std::function<void(WorkspaceRows&)>& fill,
                 Writes writes = Writes::kOff);
  // Removes the data folder.
  ~BenchWorkspace();

  BenchWorkspace(const BenchWorkspace&) = delete;
  BenchWorkspace& operator=(const BenchWorkspace&) = delete;

  const Storage& storage() const { return *storage_; }

 private:
  std::filesystem::path dir_;
  std::optional<Storage> storage_;
};

}  // namespace ostrel::bench

#endif  // BENCH_BENCH_WORKSPACE_H_
