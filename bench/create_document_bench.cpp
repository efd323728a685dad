// Cost of creating a document: building it in memory and encoding it, and the whole
// write (backup copy, three appended updates, readback, commit) in a workspace whose
// registry already holds 1,000 documents.

#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_workspace.h"
#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/updates/encoder.h"
#include "storage/docs/build_document.h"
#include "storage/docs/doc_rows.h"
#include "storage/ops/create_document.h"
#include "storage/storage.h"

namespace {

using ostrel::bench::BenchWorkspace;
using ostrel::bench::WorkspaceRows;

// This is the number of page entries written into the workspace's meta.pages before any benchmark
// runs.
constexpr int kRegistered = 1000;
constexpr const char* kWorkspace = "bench";

// Diffing against an empty state vector encodes everything the document holds, as one update.
std::vector<uint8_t> whole_state(const crdt::Doc& doc) {
  const crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, crdt::StateVector());
}

// Builds a root document whose meta map holds the name and kRegistered page entries, ids "doc-0"
// to "doc-999". Its whole state is then appended as an update of workspace kWorkspace; if the
// append fails, the process aborts.
void fill_workspace(WorkspaceRows& rows) {
  crdt::Doc root;
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  {
    crdt::TransactionMut txn = root.transact_mut();
    meta.insert(txn, "name", "Bench");
    crdt::ArrayPrelim pages;
    for (int i = 0; i < kRegistered; ++i) {
      pages.push_back(crdt::MapPrelim{{"id", "doc-" + std::to_string(i)},
                                      {"title", "Document " + std::to_string(i)},
                                      {"createDate", 1714557600000.0},
                                      {"updatedDate", 1714557600000.0}});
    }
    meta.insert(txn, "pages", std::move(pages));
  }
  if (!ostrel::storage::append_update(rows.connection(), kWorkspace, whole_state(root))) std::abort();
}

void BM_BuildAndEncodeDocument(benchmark::State& state) {
  const std::string content(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    // range(0) sets the content length: no text at all, or 100000 'x' characters.
    auto doc = ostrel::storage::build_document("doc", "Title", content, ostrel::Mode::kPage);
    if (!doc) std::abort();
    benchmark::DoNotOptimize(whole_state(*doc));
  }
}
BENCHMARK(BM_BuildAndEncodeDocument)->Arg(0)->Arg(100000);

// Each iteration creates one more document; the registry grows by one entry each time.
void BM_CreateDocument(benchmark::State& state) {
  // The workspace is filled once before timing starts, so the registry setup is not part of the
  // measured cost.
  const BenchWorkspace workspace(kWorkspace, fill_workspace, BenchWorkspace::Writes::kOn);
  int next = 0;
  for (auto _ : state) {
    auto created = ostrel::storage::create_document(workspace.storage(), kWorkspace, "New page", "Some text",
                                                    ostrel::Mode::kPage, "new-" + std::to_string(next++));
    if (!created) std::abort();
  }
}
// Fixing the run at 50 iterations caps the registry at 1,050 entries by the last call.
BENCHMARK(BM_CreateDocument)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
