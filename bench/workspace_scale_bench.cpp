// Large workspaces through the built program over stdio: the latency of listing,
// reading and searching 1,000 and 10,000 page documents (20 update rows each, every
// row one real edit), the server's peak memory ("server_hwm_MiB", VmHWM of the
// process before it exits), and beside each case the time of merely reading the same
// rows with SQLite. Each case times the steady state after one untimed call (the
// first pays for the file cache and for the allocator's first large blocks). The
// workspaces are built once and kept in the temporary folder.
// The program is OSTREL_BINARY, or else ostrel-local-mcp beside this executable.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/updates/encoder.h"
#include "storage/build_document.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kEditsPerDocument = 19;  // paragraphs added after the row that creates the page
constexpr const char* kWorkspace = "scale";
constexpr const char* kLayoutVersion = "v1";  // bump when the built content changes

std::string doc_id(int i) { return "note-" + std::to_string(i); }

// The one document whose text holds the rare word.
int rare_doc(int documents) { return documents / 2; }

std::string program_path() {
  if (const char* given = std::getenv("OSTREL_BINARY")) return given;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ostrel-local-mcp";
  self[n] = '\0';
  return (fs::path(self).parent_path() / "ostrel-local-mcp").string();
}

// ---- Building the workspace ----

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

// Appends update rows with increasing clocks.
class RowWriter {
 public:
  explicit RowWriter(const Db& db) {
    if (sqlite3_prepare_v2(db.db, "INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,?3)", -1, &insert_,
                           nullptr) != SQLITE_OK) {
      std::abort();
    }
  }
  ~RowWriter() { sqlite3_finalize(insert_); }

  void append(const std::string& id, const std::vector<uint8_t>& update) {
    char clock[40];
    const long long ms = row_++;
    std::snprintf(clock, sizeof clock, "2024-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", 1 + ms / 2419200000 % 12,
                  1 + ms / 86400000 % 28, ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    sqlite3_bind_text(insert_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 2, update.data(), static_cast<int>(update.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, clock, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert_) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert_);
  }

 private:
  sqlite3_stmt* insert_ = nullptr;
  long long row_ = 0;
};

// The update of one edit: what the document gained since it began.
template <class Change>
std::vector<uint8_t> edit(const crdt::Doc& doc, Change change) {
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

std::string paragraph_text(int doc, int k, int documents) {
  static const char* const kTopics[] = {"budget", "roadmap", "hiring", "release", "support", "research"};
  std::string text = "Paragraph " + std::to_string(k) + " of note " + std::to_string(doc) + " on the " +
                     kTopics[(doc + k) % 6] + " of the quarterly plan, with figures, owners and the next steps.";
  if (doc == rare_doc(documents) && k == kEditsPerDocument) text += " Kumquat.";
  return text;
}

std::vector<uint8_t> whole_update(const crdt::Doc& doc) {
  const crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, crdt::StateVector());
}

// One page as the desktop application grows it: created with its first paragraph,
// then a paragraph added per edit, each edit one row.
void write_document(RowWriter& rows, int i, int documents) {
  const std::string id = doc_id(i);
  auto doc = ostrel::storage::build_document(id, "Note " + std::to_string(i), paragraph_text(i, 0, documents), "page");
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

void write_workspace(const fs::path& data_dir, int documents) {
  const fs::path folder = data_dir / "workspaces/local" / kWorkspace;
  fs::create_directories(folder);
  const Db db(folder / "storage.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.exec(
      "CREATE TABLE meta (space_id TEXT NOT NULL);"
      "CREATE TABLE snapshots (doc_id TEXT PRIMARY KEY NOT NULL, data BLOB, updated_at TEXT NOT NULL);"
      "CREATE TABLE updates (doc_id TEXT NOT NULL, data BLOB, created_at TEXT NOT NULL);"
      "CREATE INDEX updates_doc ON updates (doc_id, created_at);"
      "CREATE TABLE clocks (doc_id TEXT PRIMARY KEY NOT NULL, timestamp TEXT NOT NULL);"
      "INSERT INTO meta VALUES ('scale');"
      "BEGIN");
  {
    RowWriter rows(db);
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
  db.exec("COMMIT");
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
    write_workspace(building, documents);
    std::ofstream(building / "complete") << documents << "\n";
    std::error_code ec;
    fs::rename(building, dir, ec);
    if (ec) fs::remove_all(building);  // built meanwhile by another run
  }
  built.emplace(documents, dir);
  return dir;
}

// ---- The program over stdio ----

class Session {
 public:
  explicit Session(const fs::path& data_dir) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    std::string program = program_path();
    std::string env_dir = "OSTREL_DATA_DIR=" + data_dir.string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd : {in[0], in[1], out[0], out[1], null}) close(fd);
      char* argv[] = {program.data(), nullptr};
      char* envp[] = {env_dir.data(), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
         R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    if (receive().empty()) std::abort();
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  ~Session() {
    close(to_child_);
    while (!receive().empty()) {
    }
    close(from_child_);
    waitpid(pid_, nullptr, 0);
  }

  // The structured content of one tool call's answer; aborts on anything else.
  json call(const std::string& tool, const json& arguments) {
    send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}
             .dump());
    const json answer = json::parse(receive(), nullptr, false);
    if (!answer.contains("result") || answer["result"].value("isError", true)) {
      std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), answer.dump().substr(0, 300).c_str());
      std::abort();
    }
    return answer["result"]["structuredContent"];
  }

  // The process's peak resident set so far, in KiB (VmHWM).
  long peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

 private:
  void send(const std::string& line) {
    const std::string data = line + "\n";
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = write(to_child_, data.data() + done, data.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }

  std::string receive() {
    for (;;) {
      const size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      char buffer[65536];
      const ssize_t n = read(from_child_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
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

// Opens the workspace read-only, begins a read transaction, reads the snapshot and
// update rows of each id as the program does (one query each), and ends it.
size_t read_rows(const fs::path& data_dir, const std::vector<std::string>& ids) {
  const Db db(data_dir / "workspaces/local" / kWorkspace / "storage.db", SQLITE_OPEN_READONLY);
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
