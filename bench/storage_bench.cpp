// Cost of reading a workspace: listing its documents and rebuilding every document
// from its rows, beside the cost of merely reading those rows from SQLite. The
// workspace holds 1,000 documents of 50 update rows each, every row one real edit.

#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_workspace.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "storage/docs/doc_rows.h"
#include "storage/storage.h"

namespace {

using ostrel::Storage;
using ostrel::bench::BenchWorkspace;
using ostrel::bench::edit;
using ostrel::bench::WorkspaceRows;

constexpr int kDocuments = 1000;
// Each document gets exactly this many update rows, one per edit call below, and the row-read
// benchmark checks that count.
constexpr int kEditsPerDocument = 50;
constexpr const char* kWorkspace = "bench";

// Ids run from doc-0 to doc-999.
std::string doc_id(int i) { return "doc-" + std::to_string(i); }

void fill_workspace(WorkspaceRows& rows) {
  crdt::Doc root;
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  // The whole page list is built before the transaction and moved in with a single insert, so the
  // root document gets one row.
  crdt::ArrayPrelim pages;
  for (int i = 0; i < kDocuments; ++i) {
    pages.push_back(crdt::MapPrelim{{"id", doc_id(i)}, {"title", "Document " + std::to_string(i)},
                                    {"createDate", 1714557600000.0}, {"updatedDate", 1714557600000.0}});
  }
  rows.append(kWorkspace, edit(root, [&](crdt::TransactionMut& txn) {
                meta.insert(txn, "name", "Bench");
                meta.insert(txn, "pages", std::move(pages));
              }));

  crdt::Doc properties;
  // Only even-numbered documents get an entry, 500 in all, and each entry is its own edit, so the
  // properties document gets 500 rows.
  for (int i = 0; i < kDocuments; i += 2) {
    const crdt::MapRef entry = properties.get_or_insert_map(doc_id(i));
    rows.append("db$docProperties", edit(properties, [&](crdt::TransactionMut& txn) {
                  entry.insert(txn, "id", doc_id(i));
                  entry.insert(txn, "primaryMode", "wideboard");
                }));
  }

  for (int i = 0; i < kDocuments; ++i) {
    crdt::Doc doc;
    const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
    for (int k = 0; k < kEditsPerDocument; ++k) {
      rows.append(doc_id(i), edit(doc, [&](crdt::TransactionMut& txn) {
                    // k % 20 leaves only 20 keys, so edits 20 to 49 overwrite earlier values: k =
                    // 25 rewrites block-5. A rebuild must therefore resolve 30 overwrites per
                    // document.
                    blocks.insert(txn, "block-" + std::to_string(k % 20),
                                  "Paragraph " + std::to_string(k) + " of a benchmark document.");
                  }));
    }
  }
}

const BenchWorkspace& workspace() {
  // Function-local static: the workspace is built on the first call and shared by every benchmark
  // in this file.
  static const BenchWorkspace built(kWorkspace, fill_workspace);
  return built;
}

void BM_ListDocuments(benchmark::State& state) {
  const Storage& storage = workspace().storage();
  for (auto _ : state) {
    auto listed = storage.list_documents(kWorkspace, 0, 200);
    // Aborting, not skipping, stops the whole run instead of timing a failed listing.
    if (!listed) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListDocuments)->Unit(benchmark::kMillisecond);

void BM_LoadEveryDocument(benchmark::State& state) {
  // The ids are built once per benchmark, before timing starts.
  workspace().time_loads(state, ostrel::bench::ids_of(kDocuments, doc_id));
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_LoadEveryDocument)->Unit(benchmark::kMillisecond);

void BM_ReadEveryDocumentsRows(benchmark::State& state) {
  workspace().time_row_reads(state, ostrel::bench::ids_of(kDocuments, doc_id),
                             [](const std::string&, const ostrel::storage::DocRows& rows) {
                               // A document passes only when it has one update row per edit, 50 in
                               // all.
                               return rows.updates.size() == kEditsPerDocument;
                             });
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ReadEveryDocumentsRows)->Unit(benchmark::kMillisecond);

}  // namespace
