#include "stress/stress_workspace.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWordsPerNote = 900;

struct Db {
  explicit Db(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_busy_timeout(db, 10000);
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

// The text column of every row of sql, one line each.
std::string query_text(const fs::path& path, const std::string& sql, const std::string& bound = "") {
  Db handle(path);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(handle.db));
  }
  if (!bound.empty()) sqlite3_bind_text(stmt, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
  std::string rows;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!rows.empty()) rows += "\n";
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    rows += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
  }
  if (step != SQLITE_DONE) rows += "\nstep failed: " + std::string(sqlite3_errmsg(handle.db));
  sqlite3_finalize(stmt);
  return rows;
}

fs::path workspace_db(const fs::path& data_dir) {
  return data_dir / "workspaces/local" / kStressWorkspace / "storage.db";
}

}  // namespace

StressDir::StressDir() {
  std::string pattern = (fs::temp_directory_path() / "ostrel-stress-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern);
  fs::copy(fs::path(OSTREL_SHARED_DIR) / "fixtures" / "basic", data_dir(), fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
}

StressDir::~StressDir() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path StressDir::db() const { return workspace_db(data_dir()); }

std::string StressDir::server_errors() const {
  std::ifstream in(stderr_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path StressDir::snapshot(const std::string& name) const {
  const fs::path copy = root_ / name;
  const fs::path copy_db = workspace_db(copy);
  fs::create_directories(copy_db.parent_path());
  fs::copy_file(db(), copy_db);
  const fs::path journal = db().string() + "-journal";
  std::error_code ec;
  fs::copy_file(journal, copy_db.string() + "-journal", ec);
  return copy;
}

nlohmann::json Note::arguments() const {
  return nlohmann::json{
      {"workspaceId", kStressWorkspace}, {"documentId", id}, {"title", title}, {"content", content}, {"mode", mode}};
}

std::string Note::markdown() const { return "# " + title + "\n\n" + content; }

Note make_note(const std::string& id, int serial, int variant) {
  static const char* const kWords[] = {"ledger", "harbour", "quartz", "meadow", "lantern", "orbit", "cedar", "tundra"};
  std::string content = "Note " + id + " version " + std::to_string(variant) + ".";
  for (int i = 0; i < kWordsPerNote; ++i) {
    content += ' ';
    content += kWords[(i * 7 + serial + variant) % 8];
  }
  content += " zephyr.";
  return Note{id, "Stress note " + id + (variant != 0 ? " v" + std::to_string(variant) : ""), content,
              serial % 2 == 0 ? "page" : "wideboard"};
}

std::string integrity_check(const fs::path& db) { return query_text(db, "PRAGMA integrity_check"); }

int64_t update_rows(const fs::path& db, const std::string& doc_id) {
  return std::stoll(query_text(db, "SELECT count(*) FROM updates WHERE doc_id=?1", doc_id));
}

Storage reader_storage(const fs::path& data_dir) {
  const std::map<std::string, std::string> env{{"OSTREL_DATA_DIR", data_dir.string()}};
  auto storage = Storage::from_env(
      [&env](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      [] { return std::optional<fs::path>(); });
  if (!storage) throw std::runtime_error(storage.error().chain());
  storage->set_process_lister([] { return Result<std::vector<std::string>>(std::vector<std::string>()); });
  return std::move(*storage);
}

std::vector<std::string> registered_ids(const Storage& storage, std::string* error) {
  std::vector<std::string> ids;
  for (uint64_t offset = 0;;) {
    auto listed = storage.list_documents(kStressWorkspace, offset, 200);
    if (!listed) {
      *error = listed.error().chain();
      return {};
    }
    for (const nlohmann::json& document : (*listed)["documents"]) ids.push_back(document["id"]);
    if (!(*listed)["hasMore"].get<bool>()) return ids;
    offset = (*listed)["nextOffset"].get<uint64_t>();
  }
}

std::string whole_note_mismatch(const Storage& storage, const Note& note) {
  auto read = storage.read_document(kStressWorkspace, note.id, 0, 100000);
  if (!read) return note.id + ": " + read.error().chain();
  if ((*read)["markdown"] != note.markdown()) return note.id + ": other Markdown";
  if ((*read)["title"] != note.title) return note.id + ": title " + (*read)["title"].dump();
  if ((*read)["mode"] != note.mode) return note.id + ": mode " + (*read)["mode"].dump();
  if ((*read)["hasMore"] != false) return note.id + ": cut short";
  return "";
}

const nlohmann::json* structured(const nlohmann::json& answer) {
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return nullptr;
  const auto content = result->find("structuredContent");
  return content == result->end() ? nullptr : &*content;
}

bool is_tool_error(const nlohmann::json& answer) {
  const auto result = answer.find("result");
  return result != answer.end() && result->is_object() && result->value("isError", false);
}

std::string tool_error_text(const nlohmann::json& answer) {
  const nlohmann::json* content = structured(answer);
  if (!is_tool_error(answer) || content == nullptr || !content->contains("error")) return "";
  return (*content)["error"].get<std::string>();
}

}  // namespace ostrel::testing
