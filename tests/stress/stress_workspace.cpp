/*
 * Builds the scratch workspace the stress tests share, and the checks they make on it. StressDir
 * copies the basic fixture into a fresh scratch folder. Its db() path feeds the SQL checks,
 * snapshot and DatabaseWriteLock, while reader_storage opens the data directory for registered_ids
 * and whole_note_mismatch. make_note builds the documents tests create, and its arguments() and
 * markdown() are what those checks compare against.
 */
#include "stress/stress_workspace.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "testlib/or_throw.h"
#include "testlib/sql_file.h"
#include "testlib/storage_handle.h"
#include "testlib/workspace_db.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWordsPerNote = 900;

fs::path workspace_db(const fs::path& data_dir) { return testlib::workspace_db_path(data_dir, kStressWorkspace); }

}  // namespace

// or_throw turns a failed scratch creation or fixture copy into an exception, so no test runs on a
// half-built directory.
StressDir::StressDir() : root_(testlib::or_throw(testlib::ScratchDir::create("ostrel-stress-"))) {
  testlib::or_throw(testlib::copy_tree_writable(fs::path(OSTREL_FIXTURES_DIR) / "basic", data_dir()));
}

fs::path StressDir::db() const { return workspace_db(data_dir()); }

std::string StressDir::server_errors() const {
  std::ifstream in(stderr_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path StressDir::snapshot(const std::string& name) const {
  const fs::path copy = root() / name;
  const fs::path copy_db = workspace_db(copy);
  fs::create_directories(copy_db.parent_path());
  fs::copy_file(db(), copy_db);
  const fs::path journal = db().string() + "-journal";
  // The journal exists only during or after an unfinished write; the error_code overload lets a
  // missing journal pass without throwing.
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
  // Word i is kWords[(i * 7 + serial + variant) % 8]; for serial 1, variant 0 the first two
  // indices are 1 and 8 % 8 = 0, "harbour ledger", so serials and variants give different text.
  for (int i = 0; i < kWordsPerNote; ++i) {
    content += ' ';
    content += kWords[(i * 7 + serial + variant) % 8];
  }
  content += " zephyr.";
  // The title gains " v<variant>" only for a nonzero variant; an even serial gives a page, an odd
  // one a wideboard.
  return Note{id, "Stress note " + id + (variant != 0 ? " v" + std::to_string(variant) : ""), content,
              serial % 2 == 0 ? "page" : "wideboard"};
}

std::string integrity_check(const fs::path& db) { return testlib::query_column_text(db, "PRAGMA integrity_check"); }

int64_t update_rows(const fs::path& db, const std::string& doc_id) {
  const testlib::SqlRows rows =
      testlib::or_throw(testlib::query_rows(db, "SELECT count(*) FROM updates WHERE doc_id=?1", {doc_id}));
  // count(*) yields one row with one column; rows.at throws if the query returned none.
  return std::stoll(rows.at(0).at(0));
}

Storage reader_storage(const fs::path& data_dir) { return testlib::or_throw(testlib::open_storage(data_dir)); }

std::vector<std::string> registered_ids(const Storage& storage, std::string* error) {
  std::vector<std::string> ids;
  // Fetches pages of 200 from nextOffset until hasMore is false; a failed page sets *error and
  // discards the ids gathered so far.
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
  // Fields are compared in order and only the first difference is reported; hasMore true means the
  // 100000 limit cut the document short.
  if ((*read)["markdown"] != note.markdown()) return note.id + ": other Markdown";
  if ((*read)["title"] != note.title) return note.id + ": title " + (*read)["title"].dump();
  if ((*read)["mode"] != note.mode) return note.id + ": mode " + (*read)["mode"].dump();
  if ((*read)["hasMore"] != false) return note.id + ": cut short";
  return "";
}

DatabaseWriteLock::DatabaseWriteLock(const fs::path& db) {
  if (sqlite3_open(db.c_str(), &connection_) == SQLITE_OK) {
    // BEGIN IMMEDIATE takes the write reservation at once; held_ is true only when both the open
    // and this succeed.
    held_ = sqlite3_exec(connection_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
}

void DatabaseWriteLock::release() {
  // The destructor calls release again after an explicit release; held_ is then false and the
  // connection null, which sqlite3_close accepts as a no-op.
  if (held_) sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  held_ = false;
  sqlite3_close(connection_);
  connection_ = nullptr;
}

}  // namespace ostrel::testing
