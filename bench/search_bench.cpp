// Cost of searching a workspace of 1,000 page documents of 50 update rows each
// (every row one real edit), beside the cost of merely reading those rows from
// SQLite inside one read transaction. A search loads and renders every document.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/updates/encoder.h"
#include "storage/doc_rows.h"
#include "storage/load_doc.h"
#include "storage/read_transaction.h"
#include "storage/storage.h"

namespace {

using ostrel::Result;
using ostrel::Storage;
using ostrel::sqlite::Connection;

constexpr int kDocuments = 1000;
constexpr int kParagraphsPerDocument = 49;  // plus the row that creates the page
constexpr const char* kWorkspace = "search";

std::string doc_id(int i) { return "page-" + std::to_string(i); }

// The update of one edit: what the document gained since `before`.
std::vector<uint8_t> edit(const crdt::Doc& doc, const std::function<void(crdt::TransactionMut&)>& change) {
  crdt::StateVector before;
  {
    const crdt::Transaction txn = doc.transact();
    before = txn.store().blocks.get_state_vector();
  }
  {
    crdt::TransactionMut txn = doc.transact_mut();
    change(txn);
  }
  const crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, before);
}

crdt::MapRef add_block(const crdt::MapRef& blocks, crdt::TransactionMut& txn, const std::string& id,
                       const char* flavour) {
  return blocks.insert(txn, id, crdt::MapPrelim{{"sys:id", crdt::Any(id)}, {"sys:flavour", crdt::Any(flavour)}});
}

class SearchWorkspace {
 public:
  SearchWorkspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-search-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    const auto folder = dir_ / "workspaces/local" / kWorkspace;
    std::filesystem::create_directories(folder);
    auto db = Connection::open(folder / "storage.db", ostrel::sqlite::OpenMode::kReadWriteCreate);
    for (const char* sql :
         {"CREATE TABLE meta (space_id TEXT NOT NULL)",
          "CREATE TABLE snapshots (doc_id TEXT PRIMARY KEY NOT NULL, data BLOB, updated_at TEXT NOT NULL)",
          "CREATE TABLE updates (doc_id TEXT NOT NULL, data BLOB, created_at TEXT NOT NULL)",
          "CREATE INDEX updates_doc ON updates (doc_id, created_at)",
          "CREATE TABLE clocks (doc_id TEXT PRIMARY KEY NOT NULL, timestamp TEXT NOT NULL)",
          "INSERT INTO meta VALUES ('search')", "BEGIN"}) {
      if (!db->execute(sql)) std::abort();
    }
    int row = 0;
    const auto append = [&](const std::string& id, const std::vector<uint8_t>& update) {
      char clock[32];
      std::snprintf(clock, sizeof clock, "2024-05-01 %02d:%02d:%02d.%03d", row / 3600000 % 24, row / 60000 % 60,
                    row / 1000 % 60, row % 1000);
      ++row;
      if (!db->execute("INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,?3)",
                       {id, update, std::string_view(clock)})) {
        std::abort();
      }
    };

    crdt::Doc root;
    const crdt::MapRef meta = root.get_or_insert_map("meta");
    crdt::ArrayPrelim pages;
    for (int i = 0; i < kDocuments; ++i) {
      pages.push_back(crdt::MapPrelim{{"id", doc_id(i)}, {"title", "Report " + std::to_string(i)}});
    }
    append(kWorkspace, edit(root, [&](crdt::TransactionMut& txn) {
             meta.insert(txn, "name", "Search");
             meta.insert(txn, "pages", std::move(pages));
           }));

    for (int i = 0; i < kDocuments; ++i) {
      crdt::Doc doc;
      const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
      std::optional<crdt::ArrayRef> children;
      append(doc_id(i), edit(doc, [&](crdt::TransactionMut& txn) {
               const crdt::MapRef page = add_block(blocks, txn, "page", "ostrel:page");
               page.insert(txn, "sys:children", crdt::ArrayPrelim{crdt::Any("note")});
               page.insert(txn, "prop:title", crdt::TextPrelim("Report " + std::to_string(i)));
               const crdt::MapRef note = add_block(blocks, txn, "note", "ostrel:note");
               children = note.insert(txn, "sys:children", crdt::ArrayPrelim{});
             }));
      for (int k = 0; k < kParagraphsPerDocument; ++k) {
        std::string id = "p";
        id += std::to_string(k);
        append(doc_id(i), edit(doc, [&](crdt::TransactionMut& txn) {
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
    if (!db->execute("COMMIT")) std::abort();
    auto storage = Storage::from_env(
        [this](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "OSTREL_DATA_DIR") return dir_.string();
          return std::nullopt;
        },
        [] { return std::optional<std::filesystem::path>(); });
    if (!storage) std::abort();
    storage_.emplace(std::move(*storage));
  }

  ~SearchWorkspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const Storage& storage() const { return *storage_; }

 private:
  std::filesystem::path dir_;
  std::optional<Storage> storage_;
};

const SearchWorkspace& workspace() {
  static const SearchWorkspace built;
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
  const Storage& storage = workspace().storage();
  for (auto _ : state) {
    auto done = ostrel::storage::with_read_transaction(
        storage, kWorkspace, [](Connection& connection) -> Result<nlohmann::json> {
          for (int i = 0; i < kDocuments; ++i) {
            auto doc = ostrel::storage::load_doc(connection, doc_id(i));
            if (!doc || !doc->has_value()) std::abort();
          }
          return nlohmann::json();
        });
    if (!done) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_LoadSearchedDocuments)->Unit(benchmark::kMillisecond);

// The floor: the same root and document rows read from SQLite in one read transaction.
void BM_ReadSearchedRows(benchmark::State& state) {
  const Storage& storage = workspace().storage();
  for (auto _ : state) {
    auto done = ostrel::storage::with_read_transaction(
        storage, kWorkspace, [](Connection& connection) -> Result<nlohmann::json> {
          auto root = ostrel::storage::read_doc_rows(connection, kWorkspace);
          if (!root) std::abort();
          for (int i = 0; i < kDocuments; ++i) {
            auto rows = ostrel::storage::read_doc_rows(connection, doc_id(i));
            if (!rows || rows->updates.size() != kParagraphsPerDocument + 1) std::abort();
            benchmark::DoNotOptimize(rows);
          }
          return nlohmann::json();
        });
    if (!done) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ReadSearchedRows)->Unit(benchmark::kMillisecond);

}  // namespace
