/*
 * Sets up a benchmark workspace in three ordered steps: a scratch folder, then the workspace
 * database filled by the caller's callback, then a Storage over that folder. The timed loops all
 * go through read_each, which runs one callback per id inside a single read transaction. Every
 * Result is unwrapped by or_abort, so any failure prints its error chain and aborts instead of
 * returning.
 */
#include "bench/bench_workspace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/docs/load_doc.h"
#include "storage/handle/read_transaction.h"
#include "testlib/storage_handle.h"
#include "testlib/workspace_db.h"

namespace ostrel::bench {
namespace {

// Moves the value out of a successful result; on error it prints the chain to stderr and aborts.
template <typename T>
T or_abort(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "bench workspace: %s\n", result.error().chain().c_str());
    std::abort();
  }
  return std::move(*result);
}

}  // namespace

std::vector<std::string> ids_of(int count, const std::function<std::string(int)>& id_of) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(id_of(i));
  return ids;
}

BenchWorkspace::BenchWorkspace(std::string_view workspace_id, const std::function<void(WorkspaceRows&)>& fill,
                               Writes writes)
    : workspace_id_(workspace_id) {
  dir_.emplace(or_abort(testlib::ScratchDir::create("ostrel-bench-")));
  or_abort(testlib::create_workspace_db(dir_->path(), workspace_id_,
                                        {.updates_index = testlib::kUpdatesIndex}, fill));
  // Storage is opened only after the database exists; writes follow the Writes argument and system
  // processes are always on.
  storage_.emplace(or_abort(testlib::open_storage(
      dir_->path(), {.writes = writes == Writes::kOn, .system_processes = true})));
}

void BenchWorkspace::read_each(
    const std::vector<std::string>& ids,
    const std::function<bool(sqlite::Connection&, const std::string&)>& per_document) const {
  or_abort(storage::with_read_transaction(
      *storage_, workspace_id_, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
        for (const std::string& id : ids) {
          if (!per_document(connection, id)) std::abort();
        }
        return nlohmann::json();
      }));
}

void BenchWorkspace::time_loads(benchmark::State& state, const std::vector<std::string>& ids) const {
  for (auto _ : state) {
    read_each(ids, [](sqlite::Connection& connection, const std::string& id) {
      auto doc = storage::load_doc(connection, id);
      // A load passes only when the call succeeds and finds a document; a false return makes
      // read_each abort.
      return doc && doc->has_value();
    });
  }
}

void BenchWorkspace::time_row_reads(
    benchmark::State& state, const std::vector<std::string>& ids,
    const std::function<bool(const std::string&, const storage::DocRows&)>& expected) const {
  for (auto _ : state) {
    read_each(ids, [&expected](sqlite::Connection& connection, const std::string& id) {
      auto rows = storage::read_doc_rows(connection, id);
      benchmark::DoNotOptimize(rows);
      return rows && expected(id, *rows);
    });
  }
}

}  // namespace ostrel::bench
