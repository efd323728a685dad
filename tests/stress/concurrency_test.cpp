// Many tool calls in flight at once through the built program: one session sending
// creations and reads without waiting, and two server processes writing to one
// workspace. Writes serialise, every read sees whole writes only, every write
// commits whole or reports an error, and the database stays sound.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/server_process.h"
#include "stress/stress_workspace.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kDifferent = "documentId already exists with different content or mode; nothing was changed";

// The ids and the order of the fixture's active documents.
const std::vector<std::string> kFixtureIds = {"doc", "board"};

std::string fixture_markdown() {
  std::ifstream in(fs::path(OSTREL_FIXTURES_DIR) / "basic/fixture-manifest.json");
  return json::parse(in)["documents"]["doc"]["markdown"];
}

// What one request of a burst asked for.
struct Sent {
  enum class Kind { kCreate, kList, kSearch, kReadNote, kReadFixture };
  Kind kind;
  Note note;  // the note created or read
};

// Request lines to be sent in one go, with what each id asked for.
class Burst {
 public:
  explicit Burst(int64_t first_id) : next_id_(first_id) {}

  void create(const Note& note) { add({Sent::Kind::kCreate, note}, "ostrel_create_document", note.arguments()); }
  void list() {
    add({Sent::Kind::kList, {}}, "ostrel_list_documents", {{"workspaceId", kStressWorkspace}, {"limit", 200}});
  }
  void search() {
    add({Sent::Kind::kSearch, {}}, "ostrel_search_documents",
        {{"workspaceId", kStressWorkspace}, {"query", "ZEPHYR"}, {"limit", 100}});
  }
  void read(const Note& note) {
    add({Sent::Kind::kReadNote, note}, "ostrel_read_document",
        {{"workspaceId", kStressWorkspace}, {"documentId", note.id}, {"maxChars", 100000}});
  }
  void read_fixture() {
    add({Sent::Kind::kReadFixture, {}}, "ostrel_read_document",
        {{"workspaceId", kStressWorkspace}, {"documentId", "doc"}});
  }

  const std::vector<std::string>& lines() const { return lines_; }
  const std::map<int64_t, Sent>& sent() const { return sent_; }

 private:
  void add(Sent sent, const std::string& tool, const json& arguments) {
    lines_.push_back(tool_call(next_id_, tool, arguments));
    sent_.emplace(next_id_++, std::move(sent));
  }

  int64_t next_id_;
  std::vector<std::string> lines_;
  std::map<int64_t, Sent> sent_;
};

// A burst of notes with reads woven in: lists, searches, reads of notes sent a
// little earlier (they may or may not exist yet) and of a fixture document.
void weave(Burst& burst, const std::vector<Note>& notes) {
  for (size_t k = 0; k < notes.size(); ++k) {
    burst.create(notes[k]);
    if (k % 2 == 1) burst.list();
    if (k % 3 == 2) burst.read(notes[k - 2]);
    if (k % 4 == 3) burst.search();
    if (k % 5 == 4) burst.read_fixture();
  }
  burst.list();
  burst.search();
}

// Sends every line from a thread of its own while the caller reads the answers, as
// a client does; returns the answers by id.
std::map<int64_t, json> run_burst(ServerProcess& server, const Burst& burst) {
  std::thread sender([&] {
    for (const std::string& line : burst.lines()) {
      if (!server.send(line)) return;
    }
  });
  auto answers = server.collect(burst.lines().size(), kAnswerTimeout);
  // A sender blocked on a server that stopped reading fails once the server is gone.
  if (answers.size() < burst.lines().size()) server.kill_hard();
  sender.join();
  return answers;
}

// Every request was answered once, by a tool result (never a protocol error).
void expect_all_answered(const ServerProcess& server, const Burst& burst, const std::map<int64_t, json>& answers) {
  EXPECT_EQ(answers.size(), burst.sent().size());
  EXPECT_TRUE(server.stray().empty()) << server.stray().front();
  for (const auto& [id, answer] : answers) {
    EXPECT_TRUE(burst.sent().contains(id)) << id;
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
  }
}

// The notes whose creation reported success with "alreadyExists" false, in id order;
// checks the shape of every creation answer on the way.
std::map<std::string, Note> created_notes(const Burst& burst, const std::map<int64_t, json>& answers) {
  std::map<std::string, Note> created;
  for (const auto& [id, sent] : burst.sent()) {
    if (sent.kind != Sent::Kind::kCreate || !answers.contains(id)) continue;
    const json& answer = answers.at(id);
    if (is_tool_error(answer)) continue;
    const json* value = structured(answer);
    if (value == nullptr) {
      ADD_FAILURE() << answer.dump();
      continue;
    }
    EXPECT_EQ((*value)["documentId"], sent.note.id);
    EXPECT_EQ((*value)["mode"], sent.note.mode);
    EXPECT_EQ((*value)["reopenOstrel"], true);
    EXPECT_TRUE(fs::exists((*value)["backupPath"].get<std::string>())) << answer.dump();
    if ((*value)["alreadyExists"] == false) {
      EXPECT_EQ((*value)["title"], sent.note.title);
      EXPECT_TRUE(created.emplace(sent.note.id, sent.note).second) << "created twice: " << sent.note.id;
    }
  }
  return created;
}

// Each read answer, whenever it ran, saw whole writes only: a registry that is a
// prefix of the final one with the right modes, searches without missing documents,
// and notes either absent or complete.
void expect_whole_reads(const Burst& burst, const std::map<int64_t, json>& answers,
                        const std::vector<std::string>& final_ids, const std::map<std::string, Note>& created) {
  const std::string doc_markdown = fixture_markdown();
  const std::set<std::string> final_set(final_ids.begin(), final_ids.end());
  for (const auto& [id, sent] : burst.sent()) {
    if (sent.kind == Sent::Kind::kCreate || !answers.contains(id)) continue;
    const json& answer = answers.at(id);
    const json* value = structured(answer);
    SCOPED_TRACE(answer.dump().substr(0, 400));
    if (sent.kind == Sent::Kind::kReadNote) {
      if (is_tool_error(answer)) {
        EXPECT_EQ(tool_error_text(answer), "Document is not active in this workspace: " + sent.note.id);
        continue;
      }
      ASSERT_NE(value, nullptr);
      const auto winner = created.find(sent.note.id);
      ASSERT_NE(winner, created.end());
      EXPECT_EQ((*value)["markdown"], winner->second.markdown());
      EXPECT_EQ((*value)["mode"], winner->second.mode);
      continue;
    }
    ASSERT_FALSE(is_tool_error(answer));
    ASSERT_NE(value, nullptr);
    switch (sent.kind) {
      case Sent::Kind::kList: {
        const json& documents = (*value)["documents"];
        ASSERT_LE(documents.size(), final_ids.size());
        EXPECT_EQ((*value)["total"], documents.size());
        for (size_t i = 0; i < documents.size(); ++i) {
          const std::string listed = documents[i]["id"];
          EXPECT_EQ(listed, final_ids[i]) << "at " << i;
          if (const auto note = created.find(listed); note != created.end()) {
            EXPECT_EQ(documents[i]["mode"], note->second.mode) << listed;
            EXPECT_EQ(documents[i]["title"], note->second.title) << listed;
          }
        }
        break;
      }
      case Sent::Kind::kSearch:
        EXPECT_EQ((*value)["warnings"], json::array());
        EXPECT_EQ((*value)["partial"], false);
        EXPECT_EQ((*value)["total"], (*value)["results"].size());
        for (const json& result : (*value)["results"]) {
          EXPECT_TRUE(created.contains(result["documentId"])) << result.dump();
          EXPECT_TRUE(final_set.contains(result["documentId"])) << result.dump();
        }
        break;
      case Sent::Kind::kReadFixture:
        EXPECT_EQ((*value)["markdown"], doc_markdown);
        EXPECT_EQ((*value)["mode"], "page");
        break;
      default:
        break;
    }
  }
}

// The database after the burst: sound, its registry the fixture's documents and the
// created notes, each note whole in one update row, failed ids without a trace.
void expect_final_state(const StressDir& dir, const std::vector<std::string>& final_ids,
                        const std::map<std::string, Note>& created, const std::set<std::string>& requested) {
  EXPECT_EQ(integrity_check(dir.db()), "ok");
  ASSERT_GE(final_ids.size(), kFixtureIds.size());
  EXPECT_EQ(std::vector<std::string>(final_ids.begin(), final_ids.begin() + 2), kFixtureIds);
  const std::set<std::string> registered(final_ids.begin() + 2, final_ids.end());
  std::set<std::string> created_ids;
  for (const auto& [id, note] : created) created_ids.insert(id);
  EXPECT_EQ(registered, created_ids);
  EXPECT_EQ(registered.size(), final_ids.size() - 2) << "an id registered twice";
  const Storage storage = reader_storage(dir.data_dir());
  for (const auto& [id, note] : created) {
    EXPECT_EQ(whole_note_mismatch(storage, note), "");
    EXPECT_EQ(update_rows(dir.db(), id), 1) << id;
  }
  for (const std::string& id : requested) {
    if (!created.contains(id)) {
      EXPECT_EQ(update_rows(dir.db(), id), 0) << id;
    }
  }
}

std::vector<std::string> final_registry(const StressDir& dir) {
  std::string error;
  auto ids = registered_ids(reader_storage(dir.data_dir()), &error);
  EXPECT_EQ(error, "");
  return ids;
}

size_t backup_count(const StressDir& dir) { return testlib::entry_count(dir.backups()); }

// Twenty-four notes, a repeated identical creation and two creations of one id with
// different content, with forty reads woven in, all sent before the first answer.
TEST(ConcurrencyTest, OneSessionWithManyCallsInFlight) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  StressDir dir;
  ServerProcess server(dir.data_dir(), true, dir.stderr_file());
  ASSERT_TRUE(server.ready());

  std::vector<Note> notes;
  for (int k = 0; k < 24; ++k) notes.push_back(make_note("c" + std::to_string(k), k));
  const Note twin = make_note("twin", 0);
  const Note rival_a = make_note("rival", 1, 0);
  const Note rival_b = make_note("rival", 1, 1);
  Burst burst(1);
  weave(burst, notes);
  for (const Note* extra : {&twin, &rival_a, &twin, &rival_b}) {
    burst.create(*extra);
    burst.read(*extra);
  }
  const auto answers = run_burst(server, burst);
  expect_all_answered(server, burst, answers);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(dir.server_errors(), "");

  const std::map<std::string, Note> created = created_notes(burst, answers);
  // One process serialises its writes: every distinct note is created once, the
  // identical repeat finds it, and of the rivals exactly one wins.
  size_t creations = 0, found_existing = 0, refused = 0;
  for (const auto& [id, sent] : burst.sent()) {
    if (sent.kind != Sent::Kind::kCreate) continue;
    ++creations;
    const json& answer = answers.at(id);
    if (is_tool_error(answer)) {
      EXPECT_EQ(sent.note.id, "rival") << answer.dump();
      EXPECT_EQ(tool_error_text(answer), kDifferent);
      ++refused;
    } else if ((*structured(answer))["alreadyExists"] == true) {
      EXPECT_EQ(sent.note.id, "twin");
      ++found_existing;
    }
  }
  EXPECT_EQ(found_existing, 1u);
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(created.size(), notes.size() + 2);
  // Each write, refused ones included, made its own backup.
  EXPECT_EQ(backup_count(dir), creations);

  const std::vector<std::string> final_ids = final_registry(dir);
  expect_whole_reads(burst, answers, final_ids, created);
  std::set<std::string> requested;
  for (const auto& [id, sent] : burst.sent()) requested.insert(sent.note.id);
  requested.erase("");
  expect_final_state(dir, final_ids, created, requested);
}

// Two servers over one workspace, each with its own notes and reads in flight, and
// one id both try to create with different content: SQLite's write reservation
// serialises the two processes, so exactly one of them creates it.
TEST(ConcurrencyTest, TwoServersWriteOneWorkspace) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  StressDir dir;
  ServerProcess first(dir.data_dir(), true, dir.stderr_file());
  ServerProcess second(dir.data_dir(), true, dir.stderr_file());
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(second.ready());

  Burst bursts[2] = {Burst(1), Burst(1)};
  const Note rivals[2] = {make_note("rival", 1, 0), make_note("rival", 1, 1)};
  for (int side = 0; side < 2; ++side) {
    std::vector<Note> notes;
    for (int k = 0; k < 12; ++k) notes.push_back(make_note(std::string(side == 0 ? "a" : "b") + std::to_string(k), k));
    weave(bursts[side], std::vector<Note>(notes.begin(), notes.begin() + 6));
    bursts[side].create(rivals[side]);
    weave(bursts[side], std::vector<Note>(notes.begin() + 6, notes.end()));
  }
  std::map<int64_t, json> answers[2];
  std::thread other([&] { answers[1] = run_burst(second, bursts[1]); });
  answers[0] = run_burst(first, bursts[0]);
  other.join();
  expect_all_answered(first, bursts[0], answers[0]);
  expect_all_answered(second, bursts[1], answers[1]);
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(dir.server_errors(), "");

  std::map<std::string, Note> created;
  std::set<std::string> requested;
  int rival_wins = 0;
  for (int side = 0; side < 2; ++side) {
    for (auto& [id, note] : created_notes(bursts[side], answers[side])) {
      if (id == "rival") ++rival_wins;
      EXPECT_TRUE(created.emplace(id, note).second) << id;
    }
    for (const auto& [id, sent] : bursts[side].sent()) {
      if (sent.kind != Sent::Kind::kCreate) continue;
      requested.insert(sent.note.id);
      const json& answer = answers[side].at(id);
      // The only refusal: the rival that came second.
      if (is_tool_error(answer)) {
        EXPECT_EQ(tool_error_text(answer), kDifferent) << sent.note.id;
      }
    }
  }
  EXPECT_EQ(rival_wins, 1);
  EXPECT_EQ(created.size(), 25u);

  const std::vector<std::string> final_ids = final_registry(dir);
  for (int side = 0; side < 2; ++side) expect_whole_reads(bursts[side], answers[side], final_ids, created);
  expect_final_state(dir, final_ids, created, requested);
  // Backups taken while the other process wrote are whole databases too.
  for (const auto& entry : fs::directory_iterator(dir.backups())) {
    EXPECT_EQ(integrity_check(entry.path()), "ok") << entry.path();
  }
}

}  // namespace
}  // namespace ostrel::testing
