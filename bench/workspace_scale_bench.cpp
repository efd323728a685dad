// Large workspaces through the built program over stdio: the latency of listing,
// reading and searching 1,000 and 10,000 page documents (20 update rows each, every
// row one real edit), the server's peak memory ("server_hwm_MiB", VmHWM of the
// process before it exits), and beside each case the time of merely reading the same
// rows with SQLite; also what weighing a whole-document read costs. Each case
// times the steady state after one untimed call (the first pays for the file cache
// and for the allocator's first large blocks). The workspaces are built once and kept
// in the temporary folder.
// The program is OSTREL_BINARY, or else ostrel-local-mcp beside this executable.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "storage/docs/build_document.h"
#include "testlib/mcp_client.h"
#include "testlib/process_memory.h"
#include "testlib/program_process.h"
#include "testlib/storage_handle.h"
#include "testlib/workspace_db.h"
#include "testlib/workspace_rows.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ostrel::testlib::Clock;
using ostrel::testlib::edit;
using ostrel::testlib::whole_update;
using ostrel::testlib::WorkspaceRows;

constexpr int kEditsPerDocument = 19;  // paragraphs added after the row that creates the page
constexpr const char* kWorkspace = "scale";
constexpr const char* kLayoutVersion = "v2";  // bump when the built content changes

std::string doc_id(int i) { return "note-" + std::to_string(i); }

// The one document whose text holds the rare word.
int rare_doc(int documents) { return documents / 2; }

std::string program_path() {
  if (const char* given = std::getenv("OSTREL_BINARY")) return given;
  return ostrel::testlib::beside_this_executable("ostrel-local-mcp");
}

// ---- Building the workspace ----

std::string paragraph_text(int doc, int k, int documents) {
  static const char* const kTopics[] = {"budget", "roadmap", "hiring", "release", "support", "research"};
  std::string text = "Paragraph " + std::to_string(k) + " of note " + std::to_string(doc) + " on the " +
                     kTopics[(doc + k) % 6] + " of the quarterly plan, with figures, owners and the next steps.";
  if (doc == rare_doc(documents) && k == kEditsPerDocument) text += " Kumquat.";
  return text;
}

// One page as the desktop application grows it: created with its first paragraph,
// then a paragraph added per edit, each edit one row.
void write_document(WorkspaceRows& rows, int i, int documents) {
  const std::string id = doc_id(i);
  auto doc = ostrel::storage::build_document(id, "Note " + std::to_string(i), paragraph_text(i, 0, documents), ostrel::Mode::kPage);
  if (!doc) std::abort();
  rows.append(id, whole_update(*doc));
  const crdt::MapRef blocks = doc->get_or_insert_map("blocks");
  for (int k = 1; k <= kEditsPerDocument; ++k) {
    rows.append(id, edit(*doc, [&](crdt::TransactionMut& txn) {
                  const std::string block = id + "-p" + std::to_string(k);
                  const crdt::MapRef paragraph =
                      ostrel::storage::insert_block(blocks, txn, block, "ostrel:paragraph", 1, {});
                  paragraph.insert(txn, "prop:type", "text");
                  paragraph.insert(txn, "prop:text", crdt::TextPrelim(paragraph_text(i, k, documents)));
                  const crdt::MapRef note(blocks.get(txn, id + "-note")->as_branch());
                  crdt::ArrayRef(note.get(txn, "sys:children")->as_branch()).push_back(txn, block);
                }));
  }
}

void fill_workspace(WorkspaceRows& rows, int documents) {
  crdt::Doc root;
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  crdt::ArrayPrelim pages;
  for (int i = 0; i < documents; ++i) {
    const double when = 1.7e12 + i * 60000.0;
    pages.push_back(crdt::MapPrelim{{"id", crdt::Any(doc_id(i))},
                                    {"title", crdt::Any("Note " + std::to_string(i))},
                                    {"createDate", crdt::Any::floating(when)},
                                    {"updatedDate", crdt::Any::floating(when)},
                                    {"tags", crdt::ArrayPrelim()}});
  }
  rows.append(kWorkspace, edit(root, [&](crdt::TransactionMut& txn) {
                meta.insert(txn, "name", "Scale");
                meta.insert(txn, "pages", std::move(pages));
              }));
  crdt::Doc properties;
  for (int i = 0; i < documents; ++i) properties.get_or_insert_map(doc_id(i));
  rows.append("db$docProperties", edit(properties, [&](crdt::TransactionMut& txn) {
                for (int i = 0; i < documents; ++i) {
                  const crdt::MapRef entry(txn.store().get_root_type(doc_id(i)));
                  entry.insert(txn, "id", doc_id(i));
                  entry.insert(txn, "primaryMode", "page");
                }
              }));
  for (int i = 0; i < documents; ++i) write_document(rows, i, documents);
}

// The data directory of a workspace of `documents` pages, built on first use.
fs::path workspace_dir(int documents) {
  static std::map<int, fs::path> built;
  if (const auto found = built.find(documents); found != built.end()) return found->second;
  const fs::path dir = fs::temp_directory_path() / "ostrel-scale-bench" /
                       (std::string(kLayoutVersion) + "-" + std::to_string(documents));
  if (!fs::exists(dir / "complete")) {
    const fs::path building = dir.string() + ".building-" + std::to_string(getpid());
    fs::remove_all(building);
    const auto written = ostrel::testlib::create_workspace_db(
        building, kWorkspace, {.updates_index = ostrel::testlib::kUpdatesIndex},
        [documents](WorkspaceRows& rows) { fill_workspace(rows, documents); });
    if (!written) {
      std::fprintf(stderr, "scale workspace: %s\n", written.error().chain().c_str());
      std::abort();
    }
    std::ofstream(building / "complete") << documents << "\n";
    std::error_code ec;
    fs::rename(building, dir, ec);
    if (ec) fs::remove_all(building);  // built meanwhile by another run
  }
  built.emplace(documents, dir);
  return dir;
}

// ---- The program over stdio ----

// One server session over a data directory; any failure aborts.
class Session {
 public:
  explicit Session(const fs::path& data_dir) {
    auto started = ostrel::testlib::ProgramProcess::start(
        {.program = program_path(), .environment = {"OSTREL_DATA_DIR=" + data_dir.string()}});
    if (!started) std::abort();
    program_.emplace(std::move(*started));
    if (!ostrel::testlib::open_session(*program_, "bench")) std::abort();
  }

  ~Session() { program_->finish(std::chrono::seconds(30)); }

  // The structured content of one tool call's answer; aborts on anything else.
  json call(const std::string& tool, const json& arguments) {
    if (!program_->send_line(ostrel::testlib::tool_call(1, tool, arguments))) std::abort();
    const json answer = json::parse(program_->read_line().value_or(""), nullptr, false);
    const json* value = ostrel::testlib::structured(answer);
    if (value == nullptr || ostrel::testlib::is_tool_error(answer)) {
      std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), answer.dump().substr(0, 300).c_str());
      std::abort();
    }
    return *value;
  }

  // The process's peak resident set so far, in KiB (VmHWM).
  long peak_kib() const {
    const auto memory = ostrel::testlib::process_memory(program_->pid());
    return memory ? static_cast<long>(memory->peak_resident_bytes / 1024) : -1;
  }

 private:
  std::optional<ostrel::testlib::ProgramProcess> program_;
};

void report(benchmark::State& state, std::vector<double>& micros, const Session* session) {
  if (!micros.empty()) {
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["p50_ms"] = micros[micros.size() / 2] / 1000;
  }
  if (session != nullptr) state.counters["server_hwm_MiB"] = static_cast<double>(session->peak_kib()) / 1024;
  state.counters["documents"] = static_cast<double>(state.range(0));
}

// Times `call` on one session over the workspace of state.range(0) documents.
template <class Check>
void program_case(benchmark::State& state, const std::string& tool, const json& arguments, Check check) {
  const int documents = static_cast<int>(state.range(0));
  Session session(workspace_dir(documents));
  if (!check(session.call(tool, arguments), documents)) std::abort();  // warm-up, untimed
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    const json value = session.call(tool, arguments);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!check(value, documents)) std::abort();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  report(state, micros, &session);
}

// ---- The same rows read with SQLite alone ----

struct Db {
  explicit Db(const fs::path& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) std::abort();
  }
  ~Db() { sqlite3_close(db); }
  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3* db = nullptr;
};

// Opens the workspace read-only, begins a read transaction, reads the snapshot and
// update rows of each id as the program does (one query each), and ends it.
size_t read_rows(const fs::path& data_dir, const std::vector<std::string>& ids) {
  const Db db(ostrel::testlib::workspace_db_path(data_dir, kWorkspace), SQLITE_OPEN_READONLY);
  db.exec("BEGIN DEFERRED");
  sqlite3_stmt* snapshot = nullptr;
  sqlite3_stmt* updates = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT data FROM snapshots WHERE doc_id=?", -1, &snapshot, nullptr);
  sqlite3_prepare_v2(db.db, "SELECT data FROM updates WHERE doc_id=? ORDER BY created_at", -1, &updates, nullptr);
  size_t bytes = 0;
  for (const std::string& id : ids) {
    for (sqlite3_stmt* stmt : {snapshot, updates}) {
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<uint8_t> blob(static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0)),
                                  static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0)) +
                                      sqlite3_column_bytes(stmt, 0));
        bytes += blob.size();
      }
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(snapshot);
  sqlite3_finalize(updates);
  db.exec("ROLLBACK");
  return bytes;
}

void rows_case(benchmark::State& state, const std::vector<std::string>& ids) {
  const fs::path dir = workspace_dir(static_cast<int>(state.range(0)));
  std::vector<double> micros;
  size_t bytes = read_rows(dir, ids);  // warm-up, untimed
  for (auto _ : state) {
    const auto start = Clock::now();
    bytes = read_rows(dir, ids);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  report(state, micros, nullptr);
  state.counters["row_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// ---- Cases ----

// The first page of 100 summaries: the registry and the properties document loaded.
void BM_ProgramListDocuments(benchmark::State& state) {
  program_case(state, "ostrel_list_documents", {{"workspaceId", kWorkspace}, {"limit", 100}},
               [](const json& value, int documents) { return value["total"] == documents; });
}

void BM_RowsListDocuments(benchmark::State& state) { rows_case(state, {kWorkspace, "db$docProperties"}); }

// One document in the middle of the registry, whole.
void BM_ProgramReadDocument(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  program_case(state, "ostrel_read_document",
               {{"workspaceId", kWorkspace}, {"documentId", doc_id(rare_doc(documents))}, {"maxChars", 100000}},
               [](const json& value, int) {
                 return value["hasMore"] == false &&
                        value["markdown"].get<std::string>().find("Kumquat") != std::string::npos;
               });
}

void BM_RowsReadDocument(benchmark::State& state) {
  rows_case(state, {kWorkspace, doc_id(rare_doc(static_cast<int>(state.range(0)))), "db$docProperties"});
}

// A word found in one document: every document is loaded and rendered.
void BM_ProgramSearchRare(benchmark::State& state) {
  program_case(state, "ostrel_search_documents", {{"workspaceId", kWorkspace}, {"query", "kumquat"}},
               [](const json& value, int) { return value["total"] == 1; });
}

// Words found in every document: each hit keeps its snippet, then all are sorted.
void BM_ProgramSearchEveryDocument(benchmark::State& state) {
  program_case(state, "ostrel_search_documents", {{"workspaceId", kWorkspace}, {"query", "quarterly plan"}},
               [](const json& value, int documents) { return value["total"] == documents; });
}

void BM_RowsSearch(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  std::vector<std::string> ids{kWorkspace};
  for (int i = 0; i < documents; ++i) ids.push_back(doc_id(i));
  rows_case(state, ids);
}

// ---- The weighing of a whole-document read ----

// Times `read` on a warm handle of the workspace of `documents` pages, after one
// untimed call.
template <typename Read>
void warm_storage_case(benchmark::State& state, int documents, Read read) {
  auto storage = ostrel::testlib::open_storage(workspace_dir(documents));
  if (!storage) std::abort();
  read(*storage);
  for (auto _ : state) read(*storage);
}

// A read of one document and a search weighed and stopped there, as a heavy read is
// before it waits for its place: the weighing must stay small beside the read, whatever
// the number of rows.
void BM_WeighAndStop(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  const bool search = state.range(1) != 0;
  warm_storage_case(state, documents, [&](const ostrel::Storage& storage) {
    ostrel::ReadWeighing weighing(0, nullptr);
    const bool ended = search ? storage.search(kWorkspace, "kumquat", 0, 10, &weighing).has_value()
                              : storage.read_document(kWorkspace, doc_id(rare_doc(documents)), 0, 100, &weighing)
                                    .has_value();
    if (ended || !weighing.stopped()) std::abort();
  });
  state.SetLabel(search ? "search" : "read_document");
}

// A small read weighed light and read on in the same transaction, as the server reads
// it, beside the same read unweighed: the difference is what its weighing costs.
void BM_SmallReadDocument(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  const bool weighed = state.range(1) != 0;
  warm_storage_case(state, documents, [&](const ostrel::Storage& storage) {
    ostrel::ReadWeighing weighing(UINT64_MAX, nullptr);
    auto value = storage.read_document(kWorkspace, doc_id(rare_doc(documents)), 0, 100, weighed ? &weighing : nullptr);
    if (!value || weighing.stopped()) std::abort();
  });
  state.SetLabel(weighed ? "weighed" : "unweighed");
}

BENCHMARK(BM_WeighAndStop)->Unit(benchmark::kMicrosecond)->ArgsProduct({{1000, 10000}, {0, 1}});
BENCHMARK(BM_SmallReadDocument)->Unit(benchmark::kMicrosecond)->ArgsProduct({{1000, 10000}, {0, 1}});

// Each case at 1,000 documents, and at 10,000 with a fixed number of iterations.
#define SCALE_CASE(name, iterations_at_10k)                                                   \
  BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1000);                \
  BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(10000)->Iterations( \
      iterations_at_10k)

SCALE_CASE(BM_ProgramListDocuments, 20);
SCALE_CASE(BM_RowsListDocuments, 20);
SCALE_CASE(BM_ProgramReadDocument, 20);
SCALE_CASE(BM_RowsReadDocument, 20);
SCALE_CASE(BM_ProgramSearchRare, 3);
SCALE_CASE(BM_ProgramSearchEveryDocument, 3);
SCALE_CASE(BM_RowsSearch, 3);

}  // namespace
