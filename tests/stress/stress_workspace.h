// Test support for the load and fault tests: a private copy of the shared "basic"
// fixture data directory, the notes the tests create in it, and checks made on its
// database directly and through an in-process storage handle.

#ifndef OSTREL_TESTS_STRESS_STRESS_WORKSPACE_H_
#define OSTREL_TESTS_STRESS_STRESS_WORKSPACE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "testlib/mcp_client.h"
#include "testlib/scratch_dir.h"

struct sqlite3;

namespace ostrel::testing {

inline constexpr const char* kStressWorkspace = "basic";

using testlib::is_tool_error;
using testlib::structured;
using testlib::tool_error_text;

// A temporary folder holding a copy of the "basic" fixture as data directory and the
// file that collects the servers' standard error; removed at the end.
class StressDir {
 public:
  StressDir();

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data_dir() const { return root() / "data"; }
  std::filesystem::path db() const;
  std::filesystem::path backups() const { return data_dir() / "mcp-backups"; }
  std::filesystem::path stderr_file() const { return root() / "stderr.txt"; }
  // What the servers wrote to standard error so far.
  std::string server_errors() const;

  // A new data directory beside the fixture copy holding copies of the workspace's
  // database and, when present, its journal, as they are now. Returns its path.
  std::filesystem::path snapshot(const std::string& name) const;

 private:
  testlib::ScratchDir root_;
};

// One document a test asks the server to create: a long single paragraph, so that
// its update row spans several database pages.
struct Note {
  std::string id;
  std::string title;
  std::string content;
  std::string mode;  // "page" or "wideboard"

  // The arguments of ostrel_create_document.
  nlohmann::json arguments() const;
  // The Markdown a read of the whole document returns.
  std::string markdown() const;
};

// Note `id`, a wideboard when `serial` is odd, a page otherwise; `variant` changes
// its title and text.
Note make_note(const std::string& id, int serial, int variant = 0);

// "ok" when SQLite finds the database sound. Opens it read-write, so a journal left
// by a killed writer is rolled back first, as any later writer would.
std::string integrity_check(const std::filesystem::path& db);

// Number of update rows stored for doc_id; throws when the query fails.
int64_t update_rows(const std::filesystem::path& db, const std::string& doc_id);

// A storage handle over data_dir that reads only and sees no running processes.
Storage reader_storage(const std::filesystem::path& data_dir);

// The ids of the active documents in registry order, or the error's text as the one
// element of `error`.
std::vector<std::string> registered_ids(const Storage& storage, std::string* error);

// Non-empty (a description of the first difference) unless the document reads back
// exactly as `note` was created.
std::string whole_note_mismatch(const Storage& storage, const Note& note);

// Another connection to a workspace database holding its write reservation, taken
// with BEGIN IMMEDIATE, as a second writer in the middle of a transaction does, until
// released.
class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const std::filesystem::path& db);
  DatabaseWriteLock(const DatabaseWriteLock&) = delete;
  DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;
  ~DatabaseWriteLock() { release(); }

  bool held() const { return held_; }
  void release();

 private:
  sqlite3* connection_ = nullptr;
  bool held_ = false;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STRESS_STRESS_WORKSPACE_H_
