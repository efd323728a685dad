// The weighing of whole-document reads, inside the read's own transaction.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "storage/db/sqlite.h"
#include "storage/db/workspace_db.h"
#include "storage/docs/doc_rows.h"
#include "storage/handle/read_transaction.h"
#include "storage/page_workspace.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "support/heap.h"

namespace ostrel::storage {
namespace {

// Workspace "ws": one small page "win", and the heavy-looking bytes of "big", which no
// read here decodes.
class ReadWeighingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::add_page_workspace(dir_, "ws", {{.id = "win", .title = "T", .content = "abc"}});
    testing::exec_sql(db_, "INSERT INTO updates VALUES ('big', zeroblob(100000), '2024-05-01 10:00:00.400')");
  }

  // The bytes a read of `document` decodes, as its rows load; the whole file for a search.
  uint64_t loaded_bytes(std::optional<std::string> document) {
    if (!document) return std::filesystem::file_size(db_);
    auto connection = sqlite::Connection::open(db_, sqlite::OpenMode::kReadOnly);
    EXPECT_TRUE(connection);
    auto rows = read_doc_rows(*connection, *document);
    return rows ? rows->bytes() : 0;
  }

  testing::TempDataDir dir_;
  std::filesystem::path db_;
};

// One of the three reads, with a weighing or without, as the server calls it.
struct WholeReadCase {
  std::string name;
  std::optional<std::string> document;  // none: a search, which weighs the workspace
  std::function<bool(const Storage&, std::string_view workspace, ReadWeighing*)> read;  // true: succeeded
};

const WholeReadCase kReads[] = {
    {"read_document", "win",
     [](const Storage& s, std::string_view ws, ReadWeighing* w) {
       return s.read_document(ws, "win", 0, 100, w).has_value();
     }},
    {"read_canvas", "win",
     [](const Storage& s, std::string_view ws, ReadWeighing* w) { return s.read_canvas(ws, "win", w).has_value(); }},
    {"search", std::nullopt,
     [](const Storage& s, std::string_view ws, ReadWeighing* w) { return s.search(ws, "abc", 0, 10, w).has_value(); }},
};

// A read lighter than the threshold reads on in its transaction; one that weighs the
// threshold or more stops before decoding, with no answer. The weight is the bytes its
// rows load, for a search the database's pages.
TEST_F(ReadWeighingTest, ReadsOnBelowTheThresholdAndStopsFromIt) {
  const Storage storage = testing::make_storage(dir_.path());
  for (const WholeReadCase& c : kReads) {
    SCOPED_TRACE(c.name);
    const uint64_t bytes = loaded_bytes(c.document);
    ASSERT_GT(bytes, 0u);
    int light = 0;
    ReadWeighing heavy(bytes, [&] { ++light; });
    EXPECT_FALSE(c.read(storage, "ws", &heavy));
    EXPECT_TRUE(heavy.stopped());
    EXPECT_EQ(light, 0);
    ReadWeighing under(bytes + 1, [&] { ++light; });
    EXPECT_TRUE(c.read(storage, "ws", &under));
    EXPECT_FALSE(under.stopped());
    EXPECT_EQ(light, 1);
  }
  // A document's weight is its own rows': "big" weighs what its rows load.
  ReadWeighing weighing(loaded_bytes("big"), nullptr);
  EXPECT_FALSE(storage.read_document("ws", "big", 0, 100, &weighing));
  EXPECT_TRUE(weighing.stopped());
  EXPECT_EQ(loaded_bytes("big"), 100000u);
}

// A weighing never waits for the database: while another connection holds it, the read
// stops unweighed at once. The connection it used, kept for the next read, and the rest
// of a light read wait for the database as every read does.
TEST_F(ReadWeighingTest, StopsAtOnceWhileTheDatabaseIsHeldAndLeavesReadsWaiting) {
  const Storage storage = testing::make_storage(dir_.path());
  const auto busy_timeout = [](sqlite::Connection& connection) -> Result<int64_t> {
    auto row = connection.query_row("PRAGMA busy_timeout", {});
    if (!row) return std::unexpected(row.error());
    return row->integer(0);
  };
  ReadWeighing light(UINT64_MAX, nullptr);
  const WholeRead whole{"win", &light};
  EXPECT_EQ(with_read_transaction(storage, "ws", busy_timeout, &whole).value_or(-1), kBusyTimeoutMs)
      << "a light read waits";

  auto holder = sqlite::Connection::open(db_, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  for (const WholeReadCase& c : kReads) {
    SCOPED_TRACE(c.name);
    int lights = 0;
    ReadWeighing weighing(UINT64_MAX, [&] { ++lights; });
    EXPECT_FALSE(c.read(storage, "ws", &weighing));
    EXPECT_TRUE(weighing.stopped());
    EXPECT_EQ(lights, 0);
  }
  auto unweighed = storage.read_document("ws", "win", 0, 100);
  ASSERT_FALSE(unweighed);
  EXPECT_EQ(unweighed.error().chain(), "database is locked") << "a read in its place waits, then fails as it did";
  ASSERT_TRUE(holder->execute("ROLLBACK"));
  EXPECT_EQ(with_read_transaction(storage, "ws", busy_timeout).value_or(-1), kBusyTimeoutMs)
      << "the kept connection waits again";
}

// A failure of the read's own, met while it weighs, is its answer: the very error the
// read gives unweighed, with no stop and no light.
TEST_F(ReadWeighingTest, AnswersTheReadsOwnFailureAsTheReadDoes) {
  const auto not_a_workspace = dir_.path() / "workspaces/local/junk/storage.db";
  std::filesystem::create_directories(not_a_workspace.parent_path());
  std::ofstream(not_a_workspace) << "not a database at all, long enough to be read as a header ...............";
  const Storage storage = testing::make_storage(dir_.path());
  for (const char* workspace : {"nosuchws", "../x", "junk"}) {
    for (const WholeReadCase& c : kReads) {
      SCOPED_TRACE(c.name + " of " + workspace);
      int lights = 0;
      ReadWeighing weighing(UINT64_MAX, [&] { ++lights; });
      EXPECT_FALSE(c.read(storage, workspace, &weighing));
      EXPECT_FALSE(weighing.stopped());
      EXPECT_EQ(lights, 0);
    }
  }
  const auto error_of = [&](std::string_view workspace, ReadWeighing* weighing) {
    auto read = storage.read_document(workspace, "win", 0, 100, weighing);
    return read ? std::string("no error") : read.error().chain();
  };
  for (const char* workspace : {"nosuchws", "../x", "junk"}) {
    ReadWeighing weighing(UINT64_MAX, nullptr);
    EXPECT_EQ(error_of(workspace, &weighing), error_of(workspace, nullptr)) << workspace;
  }
}

// A whole-document read in its own place is taken for a large one: it holds a claim on
// the heap while it decodes, so that no give-back of the heap stalls it. A light read,
// and any other read, holds none.
TEST_F(ReadWeighingTest, OnlyAReadInItsPlaceHoldsTheHeapWhileItRuns) {
  const Storage storage = testing::make_storage(dir_.path());
  const auto claims_inside = [&](const WholeRead* whole) {
    return with_read_transaction(
               storage, "ws", [](sqlite::Connection&) -> Result<size_t> { return large_heap_claims(); }, whole)
        .value_or(99);
  };
  ASSERT_EQ(large_heap_claims(), 0u);
  const WholeRead in_place{"win", nullptr};
  EXPECT_EQ(claims_inside(&in_place), 1u);
  ReadWeighing light(UINT64_MAX, nullptr);
  const WholeRead weighed{"win", &light};
  EXPECT_EQ(claims_inside(&weighed), 0u);
  EXPECT_EQ(claims_inside(nullptr), 0u);
  EXPECT_EQ(large_heap_claims(), 0u);
}

}  // namespace
}  // namespace ostrel::storage
