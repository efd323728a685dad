/*
 * Tests finding workspaces under the data directory's workspaces/local folder and opening their
 * databases. It covers which entries count, the allow list, the errors for a missing or unlistable
 * folder, and the schema and space_id checks open_workspace makes before handing back a
 * connection. Workspaces come from TempDataDir::add_workspace or from copies of the shared
 * fixtures, and each check builds a Storage with make_storage. discovered_ids and open_error turn
 * results into plain values, so tables of cases compare in one line.
 */
#include "storage/db/workspace_db.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "testlib/or_throw.h"

namespace ostrel::storage {
namespace {

using testing::exec_sql;
using testing::make_storage;
using testing::TempDataDir;
using testing::WorkspaceSchema;

// A failed discover records a test failure and yields no ids, so the comparisons that follow also
// fail instead of crashing.
std::vector<std::string> discovered_ids(const Storage& storage) {
  auto workspaces = storage.discover();
  EXPECT_TRUE(workspaces) << workspaces.error().chain();
  std::vector<std::string> ids;
  for (const Workspace& w : workspaces.value_or(std::vector<Workspace>{})) ids.push_back(w.id);
  return ids;
}

// Returns "opened" on success or the error chain otherwise, so success and every failure compare
// as a single string.
std::string open_error(const Storage& storage, std::string_view id, Access access = Access::kRead) {
  auto connection = open_workspace(storage, id, access);
  return connection ? "opened" : connection.error().chain();
}

// Sorting is by raw bytes, so upper-case "B" comes before "a" and "b". The reported path equals
// the one add_workspace returned.
TEST(Discover, ListsWorkspacesSortedByIdBytesWithCanonicalPaths) {
  TempDataDir dir;
  dir.add_workspace("b");
  dir.add_workspace("B");
  const auto a = dir.add_workspace("a");
  auto workspaces = make_storage(dir.path()).discover();
  ASSERT_TRUE(workspaces);
  ASSERT_EQ(workspaces->size(), 3u);
  EXPECT_EQ((*workspaces)[0].id, "B");
  EXPECT_EQ((*workspaces)[1].id, "a");
  EXPECT_EQ((*workspaces)[1].path, a);
  EXPECT_EQ((*workspaces)[2].id, "b");
}

// Only a real folder with a valid id that holds a storage.db file counts. Ids with a space or of
// 129 bytes, a folder without a database, a folder named storage.db, a directory link, a plain
// file and a name that is not valid UTF-8 are all skipped.
TEST(Discover, SkipsEntriesThatAreNotPlainWorkspaceFolders) {
  TempDataDir dir;
  dir.add_workspace("kept");
  dir.add_workspace("my workspace");
  dir.add_workspace(std::string(129, 'w'));
  std::filesystem::create_directories(dir.workspaces() / "nodb");
  std::filesystem::create_directories(dir.workspaces() / "dbdir" / "storage.db");
  testing::exec_sql(dir.path() / "elsewhere.db", "CREATE TABLE x (y)");
  std::filesystem::create_directory_symlink(dir.workspaces() / "kept", dir.workspaces() / "linked");
  std::ofstream(dir.workspaces() / "file");
  const std::string invalid_utf8 = "ws\xFF";
  std::filesystem::create_directories(dir.workspaces() / invalid_utf8);
  EXPECT_EQ(discovered_ids(make_storage(dir.path())), std::vector<std::string>{"kept"});
  // open refuses each skipped entry with the same text it gives an unknown id. The folder that is
  // not valid UTF-8 is asked for under its name with the bad byte replaced, and is still not
  // found.
  for (const char* id : {"my workspace", "nodb", "dbdir", "linked", "file", "ws\xEF\xBF\xBD"}) {
    EXPECT_EQ(open_error(make_storage(dir.path()), id), std::string("Unknown or disallowed local workspace: ") + id);
  }
}

// A storage.db that is a link counts only when its target lies inside the workspaces folder,
// compared by path components and not by string prefix.
TEST(Discover, FollowsADatabaseLinkOnlyWhenItStaysInsideTheWorkspacesFolder) {
  TempDataDir dir;
  const auto real = dir.add_workspace("real");
  std::filesystem::create_directories(dir.workspaces() / "inside");
  std::filesystem::create_symlink(real, dir.workspaces() / "inside" / "storage.db");
  std::filesystem::create_directories(dir.workspaces() / "outside");
  TempDataDir other;
  const auto foreign = other.add_workspace("outside");
  std::filesystem::create_symlink(foreign, dir.workspaces() / "outside" / "storage.db");
  // A folder whose name only starts like the root's is outside it too.
  std::filesystem::create_directories(dir.workspaces() / "prefix");
  const auto look_alike = dir.path() / "workspaces" / "localx" / "storage.db";
  std::filesystem::create_directories(look_alike.parent_path());
  exec_sql(look_alike, "CREATE TABLE x (y)");
  std::filesystem::create_symlink(look_alike, dir.workspaces() / "prefix" / "storage.db");

  auto workspaces = make_storage(dir.path()).discover();
  ASSERT_TRUE(workspaces);
  // Only 'inside' and 'real' remain, because 'outside' and 'prefix' point beyond the folder.
  ASSERT_EQ(workspaces->size(), 2u);
  EXPECT_EQ((*workspaces)[0].id, "inside");
  // The linked workspace reports its target, the real database, and not the link.
  EXPECT_EQ((*workspaces)[0].path, real);
  EXPECT_EQ((*workspaces)[1].id, "real");
}

// Ids are matched against the list, and an empty list finds nothing. An existing id outside the
// list gets the same unknown-workspace text as a missing one.
TEST(Discover, AllowListLimitsWhatIsFound) {
  TempDataDir dir;
  for (const char* id : {"a", "b", "c"}) dir.add_workspace(id);
  EXPECT_EQ(discovered_ids(make_storage(dir.path(), {.workspace_ids = "c, a"})), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(discovered_ids(make_storage(dir.path(), {.workspace_ids = ""})), std::vector<std::string>{});
  EXPECT_EQ(open_error(make_storage(dir.path(), {.workspace_ids = "a"}), "b"),
            "Unknown or disallowed local workspace: b");
}

// The chain names the joined workspaces/local path and then, after ': ', the system's cause.
// open_workspace returns the identical chain.
TEST(Discover, MissingWorkspacesFolderNamesTheJoinedPathAndTheCause) {
  TempDataDir dir;
  const std::string expected = "No local workspaces at " + (dir.path() / "workspaces/local").string() +
                               ". Set OSTREL_DATA_DIR to Ostrel's application data directory.: "
                               "No such file or directory";
  auto workspaces = make_storage(dir.path()).discover();
  ASSERT_FALSE(workspaces);
  EXPECT_EQ(workspaces.error().chain(), expected);
  EXPECT_EQ(open_error(make_storage(dir.path()), "any"), expected);
  // An undecodable data directory is shown with replacement characters.
  auto odd = make_storage(dir.path() / "\xFF").discover();
  ASSERT_FALSE(odd);
  // message() is compared rather than chain(), so the system's cause text is left out.
  EXPECT_EQ(odd.error().message(), "No local workspaces at " + dir.path().string() +
                                       "/\xEF\xBF\xBD/workspaces/local. Set OSTREL_DATA_DIR to Ostrel's "
                                       "application data directory.");
}

// An empty data directory resolves against the current directory. The directory is restored before
// any check, so a failure cannot leak into other tests.
TEST(Discover, EmptyDataDirMeansTheWorkingDirectory) {
  TempDataDir dir;
  dir.add_workspace("here");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto ids = discovered_ids(make_storage(""));
  std::filesystem::current_path(previous);
  EXPECT_EQ(ids, std::vector<std::string>{"here"});
}

// A file in place of workspaces/local yields only the system's text, without the "No local
// workspaces" prefix that a missing folder gets.
TEST(Discover, UnlistableWorkspacesFolderFailsWithTheBareFileSystemError) {
  TempDataDir dir;
  std::filesystem::create_directories(dir.path() / "workspaces");
  std::ofstream(dir.workspaces()) << "not a folder";
  auto workspaces = make_storage(dir.path()).discover();
  ASSERT_FALSE(workspaces);
  EXPECT_EQ(workspaces.error().chain(), "Not a directory");
}

// Invalid ids, including one of 1u << 20 = 1,048,576 bytes, get the unknown-workspace text even
// though the data directory is missing, so the id is checked first. A valid 128-byte id goes on to
// the folder lookup and gets the missing-folder error.
TEST(OpenWorkspace, RefusesAnInvalidIdWithoutLookingForWorkspaces) {
  TempDataDir dir;
  const Storage nowhere = make_storage(dir.path() / "missing");
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a b"), std::string(1u << 20, 'a')}) {
    EXPECT_EQ(open_error(nowhere, id), "Unknown or disallowed local workspace: " + id) << id.size();
  }
  EXPECT_TRUE(open_error(nowhere, std::string(128, 'a')).starts_with("No local workspaces at "));
}

// Each case breaks one part of its own workspace, and read and write access must give the same
// result. Extra columns are accepted. A missing table or a missing required column is named. The
// meta row's space_id must then equal the folder id, and an absent or non-text row fails with the
// reader's own text.
TEST(OpenWorkspace, ChecksTablesColumnsAndSpaceIdInOrder) {
  TempDataDir dir;
  struct Case {
    const char* id;
    WorkspaceSchema schema;
    const char* message;
  };
  const Case cases[] = {
      {"good", {}, "opened"},
      {"extra", {.clocks = "CREATE TABLE clocks (doc_id TEXT UNIQUE, timestamp TEXT, more INT)"}, "opened"},
      {"nometa", {.meta = "", .meta_row = false}, "Unsupported Ostrel storage schema: meta"},
      {"nosnap", {.snapshots = "CREATE TABLE snapshots (doc_id TEXT, data BLOB)"},
       "Unsupported Ostrel storage schema: snapshots"},
      {"noupdates", {.updates = ""}, "Unsupported Ostrel storage schema: updates"},
      {"noclock", {.clocks = "CREATE TABLE clocks (doc_id TEXT PRIMARY KEY, ts TEXT)"},
       "Unsupported Ostrel storage schema: clocks"},
      // Both broken: the earlier table is named.
      {"both", {.snapshots = "", .clocks = ""}, "Unsupported Ostrel storage schema: snapshots"},
      {"copied", {.space_id = "other"}, "Workspace directory and SQLite space_id disagree"},
      {"emptymeta", {.meta_row = false}, "Query returned no rows"},
      {"intmeta", {.meta = "CREATE TABLE meta (space_id)", .meta_row = false}, "Invalid column type Integer at index: 0, name: space_id"},
  };
  for (const Case& c : cases) dir.add_workspace(c.id, c.schema);
  // This meta column has no declared type, so the 5 stays an integer and reading space_id as text
  // is refused.
  exec_sql(dir.workspaces() / "intmeta" / "storage.db", "INSERT INTO meta VALUES (5)");
  const Storage storage = make_storage(dir.path());
  for (const Case& c : cases) {
    EXPECT_EQ(open_error(storage, c.id, Access::kRead), c.message) << c.id;
    EXPECT_EQ(open_error(storage, c.id, Access::kWrite), c.message) << c.id;
  }
}

// Read access gives a connection on which SQLite itself refuses writes, with no transaction left
// open by the checks; write access can insert.
TEST(OpenWorkspace, ReadConnectionIsQueryOnlyAndWriteConnectionWrites) {
  TempDataDir dir;
  dir.add_workspace("ws");
  const Storage storage = make_storage(dir.path());
  auto reader = open_workspace(storage, "ws", Access::kRead);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->in_transaction());
  auto refused = reader->execute("INSERT INTO meta VALUES ('x')");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "attempt to write a readonly database");

  auto writer = open_workspace(storage, "ws", Access::kWrite);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->execute("INSERT INTO meta VALUES ('x')"));
}

TEST(OpenWorkspace, WaitsForALockHeldBrieflyByAnotherConnection) {
  TempDataDir dir;
  const auto db = dir.add_workspace("ws");
  auto holder = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(holder->execute("INSERT INTO meta VALUES ('x')"));
  // The holder keeps its exclusive lock and pending write for 300 ms, so the open succeeds only if
  // its busy timeout lasts longer than that.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder->execute("ROLLBACK");
  });
  // Without the busy timeout the schema check would fail at once with the lock error.
  const std::string outcome = open_error(make_storage(dir.path()), "ws");
  // Joined before the check, so the thread never outlives holder, which it uses by reference.
  release.join();
  EXPECT_EQ(outcome, "opened");
}

TEST(OpenWorkspace, SharedBadFixturesFailWithTheirTexts) {
  testing::FixtureCopy bad("bad");
  const Storage storage = make_storage(bad.path());
  EXPECT_EQ(open_error(storage, "badschema"), "Unsupported Ostrel storage schema: clocks");
  EXPECT_EQ(open_error(storage, "mismatch"), "Workspace directory and SQLite space_id disagree");
  // These four open despite their names, so the open checks pass them.
  for (const char* id : {"bad", "mappages", "nometa", "plainpages"}) EXPECT_EQ(open_error(storage, id), "opened") << id;
}

// SQLite's open of a FIFO in place of one of these files would block for good, with
// the write lock held for a write; the workspace is refused at once and the others of
// the same handle stay usable.
TEST(OpenWorkspace, RefusesAJournalWalOrShmThatIsNotARegularFile) {
  // Each suffix gets a fresh copy of the basic fixture, so the pipe from one pass cannot affect
  // the next.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    testing::FixtureCopy copy("basic");
    const std::filesystem::path db = testlib::or_throw(testlib::create_workspace_db(copy.path(), "jammed"));
    std::filesystem::path fifo = db;
    fifo += suffix;
    // mkfifo creates the pipe without opening it, so the test itself does not block here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = "Not a regular file beside the workspace database: " + fifo.string();
    // Writes are enabled so that create reaches the workspace check instead of failing with the
    // writes-disabled text.
    const Storage storage = make_storage(copy.path(), {.writes = true});

    EXPECT_EQ(open_error(storage, "jammed", Access::kRead), refused);
    EXPECT_EQ(open_error(storage, "jammed", Access::kWrite), refused);
    auto read = storage.read_document("jammed", "doc", 0, 100);
    EXPECT_EQ(read ? "read" : read.error().chain(), refused);
    auto written = storage.create("jammed", "T", "x", Mode::kPage, "n1");
    EXPECT_EQ(written ? "written" : written.error().chain(), refused);
    auto listed = storage.list_workspaces();
    ASSERT_TRUE(listed) << listed.error().chain();
    // list_workspaces still succeeds and reports the refused workspace as a warning with the same
    // text, while basic alone stays in the list.
    EXPECT_EQ((*listed)["warnings"], nlohmann::json::parse(R"([{"error":")" + refused + R"(","workspaceId":"jammed"}])"));
    EXPECT_EQ((*listed)["workspaces"].size(), 1u);

    // The same handle still reads and writes the other workspace.
    EXPECT_TRUE(storage.read_document("basic", "doc", 0, 100));
    auto created = storage.create("basic", "T", "x", Mode::kPage, "n1");
    EXPECT_TRUE(created) << created.error().chain();
  }
  TempDataDir dir;
  const auto db = dir.add_workspace("ws");
  // A directory in place of the journal is refused in the same way, so the check is for a regular
  // file and not only for pipes.
  std::filesystem::create_directory(db.string() + "-journal");
  EXPECT_EQ(open_error(make_storage(dir.path()), "ws"),
            "Not a regular file beside the workspace database: " + db.string() + "-journal");
}

TEST(TableColumns, NamesEveryColumnAndNoneForAMissingTable) {
  TempDataDir dir;
  // blobs is given an empty schema, so that table is absent.
  const auto db = dir.add_workspace("ws", {.meta = "CREATE TABLE meta (space_id TEXT, a, b)", .blobs = ""});
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadOnly);
  ASSERT_TRUE(connection);
  // Every column name comes back in set order, and the absent table yields an empty set rather
  // than an error.
  EXPECT_EQ(table_columns(*connection, Table::kMeta).value(), (std::set<std::string>{"a", "b", "space_id"}));
  EXPECT_EQ(table_columns(*connection, Table::kBlobs).value(), std::set<std::string>{});
}

}  // namespace
}  // namespace ostrel::storage
