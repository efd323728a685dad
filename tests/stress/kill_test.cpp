// The built program killed with SIGKILL while it writes, at random moments, round
// after round on one workspace. After each kill the database is sound and holds whole
// writes only, every write answered as a success is there, and the next write of a
// new server succeeds. Killed while it copies the workspace into a backup, it leaves
// no file under a backup's name that is not a whole database.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/server_process.h"
#include "stress/stress_workspace.h"
#include "testlib/eventually.h"
#include "testlib/or_throw.h"
#include "testlib/sql_file.h"
#include "testlib/workspace_db.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The sanitized program is several times slower: there the rounds stop sooner, once
// enough kills have landed inside a transaction.
constexpr int kMinRounds = kSanitized ? 10 : 30;
constexpr int kMaxRounds = 60;
constexpr int kBurst = 3;  // creations in flight when the kill comes
constexpr int kWantedTornRounds = 3;  // kills that must land inside a transaction

// Media blobs that grow the workspace until a backup takes tens of milliseconds, so
// that kills can land all along the copy.
constexpr int kBallastMiB = 32;
constexpr int kBackupKills = 12;

// Creates `note` and waits for the answer: the first write of a server started after
// a kill must succeed. Returns how long the write took, or nothing after a failure.
std::optional<std::chrono::microseconds> write_succeeds(ServerProcess& server, const Note& note) {
  const auto start = Clock::now();
  server.send(tool_call(0, "ostrel_create_document", note.arguments()));
  const auto answers = server.collect(1, kAnswerTimeout);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  if (!answers.contains(0) || is_tool_error(answers.at(0)) || structured(answers.at(0)) == nullptr) {
    ADD_FAILURE() << "write after a kill: " << (answers.contains(0) ? answers.at(0).dump() : "no answer");
    return std::nullopt;
  }
  EXPECT_EQ((*structured(answers.at(0)))["alreadyExists"], false);
  return took;
}

TEST(KillTest, KilledDuringWritesLeavesWholeWritesAndTheNextWriteSucceeds) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  StressDir dir;
  const uint32_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  // Every id that must be in the registry, in no particular order.
  std::set<std::string> present = {"doc", "board"};
  std::vector<Note> whole;  // every note found present, read in full at the end
  int torn_rounds = 0;
  int round = 0;
  for (; round < kMaxRounds && (round < kMinRounds || torn_rounds < kWantedTornRounds); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ServerProcess server(dir.data_dir(), true, dir.stderr_file());
    ASSERT_TRUE(server.ready());
    const Note opener = make_note("n" + std::to_string(round), round);
    const auto pace = write_succeeds(server, opener);
    ASSERT_TRUE(pace.has_value());
    present.insert(opener.id);
    whole.push_back(opener);

    std::vector<Note> burst;
    for (int k = 0; k < kBurst; ++k) {
      burst.push_back(make_note("k" + std::to_string(round) + "-" + std::to_string(k), k));
      server.send(tool_call(k + 1, "ostrel_create_document", burst.back().arguments()));
    }
    // A moment anywhere within the time the first writes of the burst take; the last
    // one makes sure a write is still running or queued then.
    std::uniform_int_distribution<int64_t> moment(0, pace->count() * (kBurst - 1));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    server.kill_hard();
    const auto answers = server.drain();
    if (fs::exists(dir.db().string() + "-journal")) ++torn_rounds;

    // What a later reader finds: checked on a copy, so that the program's own next
    // write is the first to meet a journal the kill left behind.
    const fs::path copy = dir.snapshot("after-" + std::to_string(round));
    const fs::path copy_db = copy / "workspaces/local" / kStressWorkspace / "storage.db";
    ASSERT_EQ(integrity_check(copy_db), "ok");
    const Storage storage = reader_storage(copy);
    std::string error;
    const std::vector<std::string> ids = registered_ids(storage, &error);
    ASSERT_EQ(error, "");
    const std::set<std::string> registered(ids.begin(), ids.end());
    ASSERT_EQ(registered.size(), ids.size()) << "an id registered twice";
    for (int k = 0; k < kBurst; ++k) {
      const Note& note = burst[k];
      const bool is_registered = registered.contains(note.id);
      if (answers.contains(k + 1)) {
        const json& answer = answers.at(k + 1);
        EXPECT_FALSE(is_tool_error(answer)) << answer.dump();
        EXPECT_TRUE(is_registered) << "answered as created but lost: " << note.id;
      }
      if (is_registered) {
        EXPECT_EQ(whole_note_mismatch(storage, note), "");
        EXPECT_EQ(update_rows(copy_db, note.id), 1) << note.id;
        present.insert(note.id);
        whole.push_back(note);
      } else {
        EXPECT_EQ(update_rows(copy_db, note.id), 0) << note.id;
      }
    }
    // Nothing written before was lost or damaged, and nothing else appeared.
    EXPECT_EQ(registered, present);
    fs::remove_all(copy);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf("[ kills ] %d rounds, %d kills inside a transaction, %zu notes whole\n", round, torn_rounds,
              whole.size());
  EXPECT_GE(torn_rounds, kWantedTornRounds);

  {
    ServerProcess server(dir.data_dir(), true, dir.stderr_file());
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(write_succeeds(server, make_note("last", 0)).has_value());
    EXPECT_EQ(server.finish(), 0);
  }
  whole.push_back(make_note("last", 0));
  EXPECT_EQ(integrity_check(dir.db()), "ok");
  const Storage storage = reader_storage(dir.data_dir());
  for (const Note& note : whole) EXPECT_EQ(whole_note_mismatch(storage, note), "");
  EXPECT_EQ(dir.server_errors(), "");
}

// The size of the largest file in `folder` whose name ends in `suffix`; nothing while
// it holds none.
std::optional<uintmax_t> largest_file(const fs::path& folder, std::string_view suffix) {
  std::optional<uintmax_t> largest;
  std::error_code listing;
  for (fs::directory_iterator it(folder, listing), end; !listing && it != end; it.increment(listing)) {
    if (!it->path().filename().string().ends_with(suffix)) continue;
    std::error_code sizing;  // a file renamed meanwhile is met again under its new name
    const uintmax_t size = fs::file_size(it->path(), sizing);
    if (!sizing) largest = std::max(largest.value_or(0), size);
  }
  return largest;
}

TEST(KillTest, KilledDuringABackupLeavesOnlyWholeBackups) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  StressDir dir;
  testlib::or_throw(testlib::add_random_blobs(dir.db(), kBallastMiB, 1u << 20, "ballast-"));
  const uintmax_t db_bytes = fs::file_size(dir.db());

  int cut_short = 0;
  for (int attempt = 0; attempt < kBackupKills; ++attempt) {
    SCOPED_TRACE("kill " + std::to_string(attempt));
    ServerProcess server(dir.data_dir(), true, dir.stderr_file());
    ASSERT_TRUE(server.ready());
    server.send(tool_call(1, "ostrel_create_document", make_note("b" + std::to_string(attempt), attempt).arguments()));
    // From the moment the copy's file appears to when it holds most of the database;
    // the last kill comes once a file is there under a backup's name.
    const bool last = attempt == kBackupKills - 1;
    const uintmax_t reached = last ? db_bytes : db_bytes * attempt / (kBackupKills - 1);
    ASSERT_TRUE(testlib::eventually([&] {
      const auto largest = largest_file(dir.backups(), last ? ".db" : "");
      return largest && *largest >= reached;
    }));
    server.kill_hard();

    bool backup_named = false;
    for (const auto& entry : fs::directory_iterator(dir.backups())) {
      const fs::path& file = entry.path();
      if (file.extension() != ".db") continue;
      backup_named = true;
      // A copy whose journal rolls it back to nothing passes the check, yet holds no workspace.
      EXPECT_EQ(testlib::query_column_text(file, "PRAGMA quick_check"), "ok") << file.filename();
      EXPECT_EQ(testlib::query_column_text(file, "SELECT space_id FROM meta"), kStressWorkspace) << file.filename();
    }
    if (!backup_named) ++cut_short;
    fs::remove_all(dir.backups());  // what a kill left is tens of MB
  }
  std::printf("[ kills ] %d kills during the backup of a %ju MB workspace, %d before the copy was whole\n",
              kBackupKills, db_bytes >> 20, cut_short);
  // Most kills came while the copy was being made, not after it.
  EXPECT_GE(cut_short, kBackupKills / 2);
}

}  // namespace
}  // namespace ostrel::testing
