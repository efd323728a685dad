// A throwaway data folder for the storage benchmarks: one workspace database with the
// desktop application's tables, filled by the benchmark, a Storage over the folder, and
// the timed loops every storage benchmark runs on it. Any failure while building or
// reading it aborts: a half-built workspace would measure nothing.

#ifndef BENCH_BENCH_WORKSPACE_H_
#define BENCH_BENCH_WORKSPACE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "storage/db/sqlite.h"
#include "storage/docs/doc_rows.h"
#include "storage/storage.h"
#include "testlib/scratch_dir.h"
#include "testlib/workspace_rows.h"

namespace ostrel::bench {

using testlib::edit;
using testlib::WorkspaceRows;

// id_of(0), ..., id_of(count - 1).
std::vector<std::string> ids_of(int count, const std::function<std::string(int)>& id_of);

class BenchWorkspace {
 public:
  enum class Writes { kOff, kOn };

  // Creates the workspace workspace_id in a new temporary data folder and fills it, in
  // one SQLite transaction, with fill.
  BenchWorkspace(std::string_view workspace_id, const std::function<void(WorkspaceRows&)>& fill,
                 Writes writes = Writes::kOff);

  const Storage& storage() const { return *storage_; }

  // Times rebuilding every document of ids from its rows, in one read transaction an
  // iteration. REQUIRES: each of ids is stored.
  void time_loads(benchmark::State& state, const std::vector<std::string>& ids) const;

  // Times merely reading the rows of every document of ids, in one read transaction an
  // iteration; aborts unless the rows of each pass `expected`.
  void time_row_reads(benchmark::State& state, const std::vector<std::string>& ids,
                      const std::function<bool(const std::string&, const storage::DocRows&)>& expected) const;

 private:
  // Runs per_document for each of ids inside one read transaction of the workspace;
  // aborts when it returns false.
  void read_each(const std::vector<std::string>& ids,
                 const std::function<bool(sqlite::Connection&, const std::string&)>& per_document) const;

  std::string workspace_id_;
  std::optional<testlib::ScratchDir> dir_;  // removed at the end
  std::optional<Storage> storage_;
};

}  // namespace ostrel::bench

#endif  // BENCH_BENCH_WORKSPACE_H_
