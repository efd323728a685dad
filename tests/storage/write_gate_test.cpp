/*
 * Tests with_write_gate, which runs a write body against one workspace's database. The expected
 * order is this: refuse on the writes flag; refuse on an unknown or unsound workspace; check for a
 * running desktop application; copy the database into the backup folder before the body runs;
 * commit the body's rows or roll all of them back. On success the gate adds backupPath and
 * reopenOstrel to the body's JSON object. A lock shared by copies of a handle makes writes run one
 * at a time, and a body that throws poisons it. The fixture counts update rows, clock rows and
 * backups to see what each failure leaves.
 */
#include "storage/handle/write_gate.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "storage/db/workspace_db.h"
#include "storage/docs/doc_rows.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "testlib/workspace_db.h"

namespace ostrel {
namespace {

using testing::exec_sql;
using testing::make_storage;
using testing::query_rows;
using Rows = std::vector<std::vector<std::string>>;
using nlohmann::json;

// The refusal given when the process list shows the desktop application.
constexpr const char* kQuitMessage =
    "Quit Ostrel Desktop before writing. Offline writes cannot notify its in-memory event channel; reopen Ostrel "
    "after changes.";
using testing::kWritesDisabled;

// A body that appends one update row to document "d" and answers {"appended": true}.
Result<json> append_body(sqlite::Connection& connection) {
  const sqlite::Bytes update{0, 0};
  if (auto appended = storage::append_update(connection, "d", update); !appended) {
    return std::unexpected(appended.error());
  }
  return json{{"appended", true}};
}

// A process lister that reports the application from its n-th call (1-based) on.
storage::ProcessLister app_starts_at_call(int n) {
  // The counter sits behind a shared pointer, so every copy of the returned lister advances one
  // count.
  auto calls = std::make_shared<int>(0);
  return [calls, n]() -> Result<std::vector<std::string>> {
    // The count rises before the comparison: with n = 1 the very first call reports the
    // application.
    if (++*calls >= n) return std::vector<std::string>{"bash", "Ostrel"};
    return std::vector<std::string>{"bash"};
  };
}

// While it lives, the process cannot grow a file past `bytes`, as on a disk that fills
// up: the write that would fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that an oversized write fails with EFBIG instead of ending the process.
  // The old handler is kept for the destructor.
  explicit FileSizeLimit(rlim_t bytes) : handler_(signal(SIGXFSZ, SIG_IGN)) {
    // Only the soft limit changes; the saved limits are restored whole on destruction.
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, handler_);
  }

 private:
  void (*handler_)(int);
  rlimit saved_{};
};

class WriteGateTest : public ::testing::Test {
 protected:
  WriteGateTest() : db_(dir_.add_workspace("ws")) {}

  std::string updates() { return query_rows(db_, "SELECT count(*) FROM updates")[0][0]; }
  std::string clocks() { return query_rows(db_, "SELECT count(*) FROM clocks")[0][0]; }
  size_t backup_count() { return testlib::entry_count(dir_.backups()); }
  // The names in the backup folder, sorted.
  std::vector<std::string> backup_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.backups())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs one gated write on workspace "ws", with append_body by default, and returns the outcome
  // as a single string.
  std::string failure(const Storage& storage, const WriteBody& body = append_body) {
    auto result = storage::with_write_gate(storage, "ws", body);
    return result ? "succeeded" : result.error().chain();
  }

  testing::TempDataDir dir_;
  std::filesystem::path db_;
};

TEST_F(WriteGateTest, CommitsTheBodyAndAddsTheBackupKeys) {
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  // The write makes the backup folder itself.
  ASSERT_FALSE(std::filesystem::exists(dir_.backups()));
  // The body's own backupPath and reopenOstrel are overwritten by the gate. The dump below shows
  // keys in sorted order, as nlohmann::json objects keep them.
  auto result = storage::with_write_gate(storage, "ws", [](sqlite::Connection& connection) -> Result<json> {
    auto appended = append_body(connection);
    if (!appended) return appended;
    return json{{"zeta", 1}, {"backupPath", "mine"}, {"reopenOstrel", false}, {"alpha", "a"}};
  });
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(updates(), "1");
  EXPECT_EQ(clocks(), "1");

  const std::string backup = (*result)["backupPath"];
  // A version-4 UUID form after the workspace id, ending in .db.
  const std::regex name(R"(ws-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.db)");
  EXPECT_TRUE(std::regex_match(std::filesystem::path(backup).filename().string(), name)) << backup;
  EXPECT_EQ(std::filesystem::path(backup).parent_path(), dir_.backups());
  EXPECT_EQ(backup_names(), std::vector{std::filesystem::path(backup).filename().string()});
  // The copy holds the database as it was before the write.
  EXPECT_EQ(query_rows(backup, "SELECT count(*) FROM updates"), (Rows{{"0"}}));
  EXPECT_EQ(query_rows(backup, "SELECT space_id FROM meta"), (Rows{{"ws"}}));
  EXPECT_EQ(result->dump(), R"({"alpha":"a","backupPath":")" + backup + R"(","reopenOstrel":true,"zeta":1})");
}

TEST_F(WriteGateTest, WritesOffRefusesBeforeAnyOtherTest) {
  const Storage off = make_storage(dir_.path(), {.processes = {"ostrel"}});
  // The copy gets writes and an empty process list, and its throwing body poisons the lock it
  // shares with off. The backup that this write made is then removed.
  Storage on = off;
  on.enable_writes();
  on.set_process_lister([] { return Result<std::vector<std::string>>(std::vector<std::string>{}); });
  EXPECT_THROW((void)storage::with_write_gate(on, "ws", [](sqlite::Connection&) -> Result<json> { throw std::runtime_error("x"); }),
               std::runtime_error);
  std::filesystem::remove_all(dir_.backups());
  // Application running and lock poisoned, yet the flag is what is reported.
  EXPECT_EQ(failure(off), kWritesDisabled);
  EXPECT_EQ(failure(make_storage(dir_.path(), {.writes = false})), kWritesDisabled);
  EXPECT_FALSE(std::filesystem::exists(dir_.backups()));
  EXPECT_EQ(updates(), "0");
}

TEST_F(WriteGateTest, AnAbnormalEndPoisonsTheLockOfEveryCopyAndRollsBack) {
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  const Storage copy = storage;
  EXPECT_THROW((void)storage::with_write_gate(storage, "ws",
                                             [](sqlite::Connection& connection) -> Result<json> {
                                               (void)append_body(connection);
                                               throw std::runtime_error("fault");
                                             }),
               std::runtime_error);
  EXPECT_EQ(updates(), "0");
  // The thrown write still made its copy before the body ran.
  EXPECT_EQ(backup_count(), 1u);
  EXPECT_EQ(failure(storage), "Write lock poisoned");
  EXPECT_EQ(failure(copy), "Write lock poisoned");
  // Still one backup: a poisoned lock refuses before copying.
  EXPECT_EQ(backup_count(), 1u);
  // Reads go on.
  EXPECT_TRUE(storage::open_workspace(copy, "ws", storage::Access::kRead));
  // A handle built afresh has a lock of its own.
  EXPECT_EQ(failure(make_storage(dir_.path(), {.writes = true})), "succeeded");
}

TEST_F(WriteGateTest, RunningApplicationRefusesAtEachOfTheThreeChecks) {
  struct Case {
    int from_call;
    size_t backups;
  };
  // A refusal before the copy leaves no backup; one after it leaves its copy.
  const Case cases[] = {{1, 0}, {2, 1}, {3, 2}};
  for (const Case& c : cases) {
    Storage storage = make_storage(dir_.path(), {.writes = true});
    storage.set_process_lister(app_starts_at_call(c.from_call));
    EXPECT_EQ(failure(storage), kQuitMessage) << c.from_call;
    EXPECT_EQ(backup_count(), c.backups) << c.from_call;
    EXPECT_EQ(updates(), "0");
    EXPECT_EQ(clocks(), "0");
  }
  Storage storage = make_storage(dir_.path(), {.writes = true});
  storage.set_process_lister(app_starts_at_call(4));
  EXPECT_EQ(failure(storage), "succeeded");
}

TEST_F(WriteGateTest, UnreadableProcessListRefusesTheWrite) {
  Storage storage = make_storage(dir_.path(), {.writes = true});
  // The lister's error passes through unchanged, and the refusal comes before any copy.
  storage.set_process_lister([] { return Result<std::vector<std::string>>(fail("no list")); });
  EXPECT_EQ(failure(storage), "no list");
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(updates(), "0");
}

TEST_F(WriteGateTest, OpenFailuresComeBeforeTheBackup) {
  // A workspace whose clocks table the storage rejects as an unsupported schema.
  dir_.add_workspace("broken", {.clocks = ""});
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  auto unknown = storage::with_write_gate(storage, "nope", append_body);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().chain(), "Unknown or disallowed local workspace: nope");
  auto broken = storage::with_write_gate(storage, "broken", append_body);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().chain(), "Unsupported Ostrel storage schema: clocks");
  EXPECT_FALSE(std::filesystem::exists(dir_.backups()));
}

TEST_F(WriteGateTest, BackupFolderThatIsAFileFailsTheWrite) {
  // A plain file stands where the backup folder goes, so making the folder fails with the
  // filesystem's error.
  std::ofstream(dir_.backups()) << "in the way";
  EXPECT_EQ(failure(make_storage(dir_.path(), {.writes = true})), "Not a directory");
  EXPECT_EQ(updates(), "0");
}

TEST_F(WriteGateTest, ACopyCutShortLeavesNothingInTheBackupFolder) {
  // Some 3 MB of media, more than the copy holds in memory, so that it fails part-way.
  ASSERT_TRUE(testlib::add_random_blobs(db_, 800, 4000, "b"));
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  {
    // Half the database size, so the copy hits the limit part-way. The expectation afterwards
    // shows that no partial backup file is left.
    const FileSizeLimit disk_full(std::filesystem::file_size(db_) / 2);
    EXPECT_EQ(failure(storage), "disk I/O error");
  }
  EXPECT_EQ(backup_names(), std::vector<std::string>{});
  EXPECT_EQ(updates(), "0");
  // With room again, the next write goes on.
  EXPECT_EQ(failure(storage), "succeeded");
  EXPECT_EQ(backup_count(), 1u);
}

TEST_F(WriteGateTest, FailingBodyRollsBackAndFreesTheLock) {
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  // An error result and a result that is not a JSON object both roll back. Each made a backup (two
  // in all) and released the lock, since the next write succeeds.
  EXPECT_EQ(failure(storage,
                    [](sqlite::Connection& connection) -> Result<json> {
                      (void)append_body(connection);
                      return std::unexpected(Error::caused_by("body failed", "inner"));
                    }),
            "body failed: inner");
  EXPECT_EQ(failure(storage, [](sqlite::Connection& connection) -> Result<json> {
              (void)append_body(connection);
              return json::array({1});
            }),
            "Invalid write result");
  EXPECT_EQ(updates(), "0");
  EXPECT_EQ(clocks(), "0");
  EXPECT_EQ(backup_count(), 2u);
  EXPECT_EQ(failure(storage), "succeeded");
  EXPECT_EQ(updates(), "1");
}

TEST_F(WriteGateTest, BusyDatabaseFailsBeginAfterTheTimeoutKeepingTheBackup) {
  auto other = sqlite::Connection::open(db_, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write reservation, so the gate's own begin waits and then fails. The
  // copy made before the begin remains.
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
  EXPECT_EQ(failure(make_storage(dir_.path(), {.writes = true})), "database is locked");
  EXPECT_EQ(backup_count(), 1u);
  ASSERT_TRUE(other->execute("ROLLBACK"));
  EXPECT_EQ(updates(), "0");
}

TEST_F(WriteGateTest, FailedCommitRollsBack) {
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  int bodies = 0;
  const WriteBody counted = [&](sqlite::Connection& connection) {
    ++bodies;
    return append_body(connection);
  };
  {
    // A reader in the middle of a query keeps the COMMIT from taking its exclusive lock.
    auto reader = sqlite::Connection::open(db_, sqlite::OpenMode::kReadOnly);
    ASSERT_TRUE(reader);
    auto reading = reader->query_row("SELECT count(*) FROM updates", {});
    ASSERT_TRUE(reading);
    EXPECT_EQ(failure(storage, counted), "database is locked");
    EXPECT_EQ(bodies, 1);
  }
  EXPECT_EQ(updates(), "0");
  EXPECT_EQ(clocks(), "0");
  EXPECT_EQ(failure(storage, counted), "succeeded");
  EXPECT_EQ(updates(), "1");
}

TEST_F(WriteGateTest, WritesOfOneProcessRunOneAfterTheOther) {
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  const WriteBody body = [&](sqlite::Connection& connection) -> Result<json> {
    // The 20 ms sleep widens any overlap; most records the highest number of bodies inside at
    // once, which must stay 1.
    most = std::max(most.load(), ++inside);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto result = append_body(connection);
    --inside;
    return result;
  };
  std::vector<std::thread> writers;
  std::vector<std::string> outcomes(4);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    writers.emplace_back([&, i] { outcomes[i] = failure(storage, body); });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "succeeded");
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(updates(), "4");
  EXPECT_EQ(backup_count(), 4u);
}

TEST_F(WriteGateTest, KilledWritesLeaveAllOrNothing) {
  // Each write appends three rows; a write killed at any moment must leave a sound
  // database holding whole writes only.
  const Storage storage = make_storage(dir_.path(), {.writes = true});
  std::mt19937 random(12345);
  // At least 25 rounds, and on until whole writes have survived kills, however
  // slow the machine.
  for (int round = 0; round < 25 || (std::stoi(updates()) == 0 && round < 400); ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child writes until it is killed; its random 0..60 ms lifespan lands the kill at varied
    // points of a write.
    if (child == 0) {
      for (;;) {
        (void)storage::with_write_gate(storage, "ws", [](sqlite::Connection& connection) -> Result<json> {
          for (const char* doc : {"a", "b", "c"}) {
            if (auto appended = storage::append_update(connection, doc, sqlite::Bytes(512, 7)); !appended) {
              return std::unexpected(appended.error());
            }
          }
          return json::object();
        });
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(query_rows(db_, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    const Rows counts = query_rows(db_, "SELECT doc_id, count(*) FROM updates GROUP BY doc_id ORDER BY doc_id");
    // Each write adds one row to each of a, b and c, so equal per-document counts mean no write
    // was cut partly in.
    for (const auto& row : counts) EXPECT_EQ(row[1], counts[0][1]) << round;
    // Every clock row's timestamp must equal the newest created_at of some document.
    EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM clocks WHERE timestamp NOT IN (SELECT max(created_at) FROM"
                              " updates GROUP BY doc_id)"),
              (Rows{{"0"}}));
  }
  // The rounds did write: whole writes survived their kills.
  EXPECT_GT(std::stoi(updates()), 0);
  std::filesystem::remove_all(dir_.backups());
}

}  // namespace
}  // namespace ostrel
