// Cost of reading a workspace: listing its documents and rebuilding every document
// from its rows, beside the cost of merely reading those rows from SQLite. The
// workspace holds 1,000 documents of 50 update rows each, every row one real edit.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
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
constexpr int kEditsPerDocument = 50;
constexpr const char* kWorkspace = "bench";

std::string doc_id(int i) { return "doc-" + std::to_string(i); }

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

class BenchWorkspace {
 public:
  BenchWorkspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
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
          "INSERT INTO meta VALUES ('bench')", "BEGIN"}) {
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
      pages.push_back(crdt::MapPrelim{{"id", doc_id(i)}, {"title", "Document " + std::to_string(i)},
                                      {"createDate", 1714557600000.0}, {"updatedDate", 1714557600000.0}});
    }
    append(kWorkspace, edit(root, [&](crdt::TransactionMut& txn) {
             meta.insert(txn, "name", "Bench");
             meta.insert(txn, "pages", std::move(pages));
           }));

    crdt::Doc properties;
    for (int i = 0; i < kDocuments; i += 2) {
      const crdt::MapRef entry = properties.get_or_insert_map(doc_id(i));
      append("db$docProperties", edit(properties, [&](crdt::TransactionMut& txn) {
               entry.insert(txn, "id", doc_id(i));
               entry.insert(txn, "primaryMode", "wideboard");
             }));
    }

    for (int i = 0; i < kDocuments; ++i) {
      crdt::Doc doc;
      const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
      for (int k = 0; k < kEditsPerDocument; ++k) {
        append(doc_id(i), edit(doc, [&](crdt::TransactionMut& txn) {
                 blocks.insert(txn, "block-" + std::to_string(k % 20),
                               "Paragraph " + std::to_string(k) + " of a benchmark document.");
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

  ~BenchWorkspace() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const Storage& storage() const { return *storage_; }

 private:
  std::filesystem::path dir_;
  std::optional<Storage> storage_;
};

const BenchWorkspace& workspace() {
  static const BenchWorkspace built;
  return built;
}

// Runs per_document for every document inside one read transaction.
void for_every_document(const std::function<bool(Connection&, const std::string&)>& per_document) {
  auto done = ostrel::storage::with_read_transaction(
      workspace().storage(), kWorkspace, [&](Connection& connection) -> Result<nlohmann::json> {
        for (int i = 0; i < kDocuments; ++i) {
          if (!per_document(connection, doc_id(i))) std::abort();
        }
        return nlohmann::json();
      });
  if (!done) std::abort();
}

void BM_ListDocuments(benchmark::State& state) {
  const Storage& storage = workspace().storage();
  for (auto _ : state) {
    auto listed = storage.list_documents(kWorkspace, 0, 200);
    if (!listed) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListDocuments)->Unit(benchmark::kMillisecond);

void BM_LoadEveryDocument(benchmark::State& state) {
  workspace();
  for (auto _ : state) {
    for_every_document([](Connection& connection, const std::string& id) {
      auto doc = ostrel::storage::load_doc(connection, id);
      return doc && doc->has_value();
    });
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_LoadEveryDocument)->Unit(benchmark::kMillisecond);

void BM_ReadEveryDocumentsRows(benchmark::State& state) {
  workspace();
  for (auto _ : state) {
    for_every_document([](Connection& connection, const std::string& id) {
      auto rows = ostrel::storage::read_doc_rows(connection, id);
      return rows && rows->updates.size() == kEditsPerDocument;
    });
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ReadEveryDocumentsRows)->Unit(benchmark::kMillisecond);

}  // namespace
