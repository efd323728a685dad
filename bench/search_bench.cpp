// Cost of searching a workspace of 1,000 page documents of 50 update rows each
// (every row one real edit), beside the cost of merely reading those rows from
// SQLite inside one read transaction. A search loads and renders every document.

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_workspace.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "storage/docs/doc_rows.h"
#include "storage/storage.h"

namespace {

using ostrel::Storage;
using ostrel::bench::BenchWorkspace;
using ostrel::bench::edit;
using ostrel::bench::WorkspaceRows;

constexpr int kDocuments = 1000;
constexpr int kParagraphsPerDocument = 49;  // plus the row that creates the page
constexpr const char* kWorkspace = "search";

std::string doc_id(int i) { return "page-" + std::to_string(i); }

crdt::MapRef add_block(const crdt::MapRef& blocks, crdt::TransactionMut& txn, const std::string& id,
                       const char* flavour) {
  return blocks.insert(txn, id, crdt::MapPrelim{{"sys:id", crdt::Any(id)}, {"sys:flavour", crdt::Any(flavour)}});
}

void fill_workspace(WorkspaceRows& rows) {
  crdt::Doc root;
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  crdt::ArrayPrelim pages;
  for (int i = 0; i < kDocuments; ++i) {
    pages.push_back(crdt::MapPrelim{{"id", doc_id(i)}, {"title", "Report " + std::to_string(i)}});
  }
  rows.append(kWorkspace, edit(root, [&](crdt::TransactionMut& txn) {
                meta.insert(txn, "name", "Search");
                meta.insert(txn, "pages", std::move(pages));
              }));

  for (int i = 0; i < kDocuments; ++i) {
    crdt::Doc doc;
    const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
    std::optional<crdt::ArrayRef> children;
    rows.append(doc_id(i), edit(doc, [&](crdt::TransactionMut& txn) {
                  const crdt::MapRef page = add_block(blocks, txn, "page", "ostrel:page");
                  page.insert(txn, "sys:children", crdt::ArrayPrelim{crdt::Any("note")});
                  page.insert(txn, "prop:title", crdt::TextPrelim("Report " + std::to_string(i)));
                  const crdt::MapRef note = add_block(blocks, txn, "note", "ostrel:note");
                  children = note.insert(txn, "sys:children", crdt::ArrayPrelim{});
                }));
    for (int k = 0; k < kParagraphsPerDocument; ++k) {
      std::string id = "p";
      id += std::to_string(k);
      rows.append(doc_id(i), edit(doc, [&](crdt::TransactionMut& txn) {
                    const crdt::MapRef paragraph = add_block(blocks, txn, id, "ostrel:paragraph");
                    paragraph.insert(txn, "sys:children", crdt::ArrayPrelim{});
                    paragraph.insert(txn, "prop:type", "text");
                    paragraph.insert(txn, "prop:text",
                                     crdt::TextPrelim("Paragraph " + std::to_string(k) +
                                                      " of the \u039F\u0394\u039F\u03A3 report, with Stra\u00DFe "
                                                      "and notes on the quarterly plan."));
                    children->push_back(txn, id);
                  }));
    }
  }
}

const BenchWorkspace& workspace() {
  static const BenchWorkspace built(kWorkspace, fill_workspace);
  return built;
}

// A query found in no document: every title and every Markdown text is lower-cased
// and scanned.
void BM_SearchMiss(benchmark::State& state) {
  const Storage& storage = workspace().storage();
  for (auto _ : state) {
    auto found = storage.search(kWorkspace, "STRASSE", 0, 20);
    if (!found || (*found)["total"] != 0 || !(*found)["warnings"].empty()) std::abort();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_SearchMiss)->Unit(benchmark::kMillisecond);

// A query found in every text: each hit keeps its snippet, then all are sorted.
void BM_SearchEveryText(benchmark::State& state) {
  const Storage& storage = workspace().storage();
  for (auto _ : state) {
    auto found = storage.search(kWorkspace, "QUARTERLY PLAN", 0, 20);
    if (!found || (*found)["total"] != kDocuments) std::abort();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_SearchEveryText)->Unit(benchmark::kMillisecond);

// The loading part of a search: every document rebuilt from its rows, not rendered.
void BM_LoadSearchedDocuments(benchmark::State& state) {
  workspace().time_loads(state, ostrel::bench::ids_of(kDocuments, doc_id));
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_LoadSearchedDocuments)->Unit(benchmark::kMillisecond);

// The floor: the same root and document rows read from SQLite in one read transaction.
void BM_ReadSearchedRows(benchmark::State& state) {
  std::vector<std::string> ids = ostrel::bench::ids_of(kDocuments, doc_id);
  ids.insert(ids.begin(), kWorkspace);
  workspace().time_row_reads(state, ids, [](const std::string& id, const ostrel::storage::DocRows& rows) {
    return id == kWorkspace || rows.updates.size() == kParagraphsPerDocument + 1;
  });
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ReadSearchedRows)->Unit(benchmark::kMillisecond);

}  // namespace
