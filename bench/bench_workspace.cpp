#include "bench/bench_workspace.h"

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "crdt/state_vector.h"
#include "crdt/transaction.h"
#include "crdt/updates/encoder.h"

namespace ostrel::bench {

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

void WorkspaceRows::append(std::string_view doc_id, const std::vector<uint8_t>& update) {
  char clock[32];
  std::snprintf(clock, sizeof clock, "2024-05-01 %02d:%02d:%02d.%03d", rows_ / 3600000 % 24, rows_ / 60000 % 60,
                rows_ / 1000 % 60, rows_ % 1000);
  ++rows_;
  if (!connection_.execute("INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,?3)",
                           {doc_id, update, std::string_view(clock)})) {
    std::abort();
  }
}

BenchWorkspace::BenchWorkspace(std::string_view workspace_id, const std::function<void(WorkspaceRows&)>& fill,
                               Writes writes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  dir_ = pattern;
  const auto folder = dir_ / "workspaces/local" / workspace_id;
  std::filesystem::create_directories(folder);
  auto db = sqlite::Connection::open(folder / "storage.db", sqlite::OpenMode::kReadWriteCreate);
  if (!db) std::abort();
  for (const char* sql :
       {"CREATE TABLE meta (space_id TEXT NOT NULL)",
        "CREATE TABLE snapshots (doc_id TEXT PRIMARY KEY NOT NULL, data BLOB, updated_at TEXT NOT NULL)",
        "CREATE TABLE updates (doc_id TEXT NOT NULL, data BLOB, created_at TEXT NOT NULL)",
        "CREATE INDEX updates_doc ON updates (doc_id, created_at)",
        "CREATE TABLE clocks (doc_id TEXT PRIMARY KEY NOT NULL, timestamp TEXT NOT NULL)"}) {
    if (!db->execute(sql)) std::abort();
  }
  if (!db->execute("INSERT INTO meta VALUES (?1)", {workspace_id})) std::abort();
  if (!db->execute("BEGIN")) std::abort();
  WorkspaceRows rows(*db);
  fill(rows);
  if (!db->execute("COMMIT")) std::abort();
  auto storage = Storage::from_env(
      [this, writes](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "OSTREL_DATA_DIR") return dir_.string();
        if (writes == Writes::kOn && std::string_view(name) == "OSTREL_ENABLE_WRITES") return "1";
        return std::nullopt;
      },
      [] { return std::optional<std::filesystem::path>(); });
  if (!storage) std::abort();
  storage_.emplace(std::move(*storage));
}

BenchWorkspace::~BenchWorkspace() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace ostrel::bench
