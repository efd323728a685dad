/*
 * Tests Storage::search on page workspaces built in temporary directories and on copied fixtures,
 * checking the JSON it returns. The cases cover title hits before Markdown hits, then ordering by
 * document id, matching by lower-casing a trimmed query, snippets cut at 400 scalar values, offset
 * paging, and per-document warnings that leave the other documents searched. They also check that
 * the argument limits are tested before the data directory is touched. The SearchTest fixture
 * builds a new Storage for every search, so nothing one call keeps can serve the next.
 */
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "storage/page_workspace.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "support/json_writer.h"

namespace ostrel {
namespace {

using nlohmann::json;
using testing::make_storage;

// Reads the manifest that comes with the fixture copy; the tests below take each document's
// expected title, markdown and error from it.
json manifest(const testing::FixtureCopy& fixture) {
  return json::parse(std::ifstream(fixture.path() / "fixture-manifest.json"));
}

// The hits of a result as "id:T" (title match) or "id:M" (Markdown match), in order.
std::string hits(const json& result) {
  // A result without hits gives an empty string, which the cases use to mean no match.
  std::string out;
  for (const json& hit : result["results"]) {
    if (!out.empty()) out += " ";
    out += hit["documentId"].get<std::string>() + (hit["titleMatch"].get<bool>() ? ":T" : ":M");
  }
  return out;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Page t holds "plan" in both its title and its text but is trashed, so no search here may
    // return it.
    testing::add_page_workspace(dir_, "ws",
                                {{.id = "a", .title = "Notes", .content = "The project plan is here."},
                                 {.id = "b", .title = "Project plan", .content = "Nothing else."},
                                 {.id = "c", .title = "Street", .content = "Gro\u00DFe Stra\u00DFe"},
                                 {.id = "g", .title = "Greek", .content = "\u039F\u0394\u039F\u03A3 \u039A\u0391\u0399"},
                                 {.id = "t", .title = "Trashed plan", .content = "plan", .trash = true}});
  }

  Result<json> search(std::string_view query, uint64_t offset = 0, uint64_t limit = 20) {
    // A fresh Storage per call, so each search here starts with nothing kept.
    return make_storage(dir_.path()).search("ws", query, offset, limit);
  }

  testing::TempDataDir dir_;
};

TEST_F(SearchTest, TitleHitsComeBeforeMarkdownHits) {
  // The surrounding spaces are trimmed for matching, but the echoed "query" keeps them; b matches
  // in its title, a only in its text.
  auto result = search(" Plan ");
  ASSERT_TRUE(result) << result.error().chain();
  // Each snippet is "# " plus the title, a blank line, then the page text.
  EXPECT_EQ(write_json(*result),
            R"({"hasMore":false,"nextOffset":null,"partial":false,"query":" Plan ","results":[)"
            R"({"documentId":"b","snippet":"# Project plan\n\nNothing else.","title":"Project plan","titleMatch":true},)"
            R"({"documentId":"a","snippet":"# Notes\n\nThe project plan is here.","title":"Notes","titleMatch":false}],)"
            R"("total":2,"warnings":[],"workspaceId":"ws"})");
}

TEST_F(SearchTest, MatchesByLowerCasingNotByFolding) {
  // ß is not folded to "ss", so STRASSE misses while both cases of the ß spelling match; the
  // medial-sigma spellings miss because the stored capital sigma, followed by a space, lower-cases
  // to the final form; the Unicode blanks around greek are trimmed, and it matches the title.
  const std::pair<const char*, const char*> cases[] = {
      {"STRASSE", ""},
      {"stra\u00DFe", "c:M"},
      {"STRA\u00DFE", "c:M"},
      // Both sides lower-case the final capital sigma to the final form.
      {"\u03BF\u03B4\u03BF\u03C2", "g:M"},
      {"\u039F\u0394\u039F\u03A3", "g:M"},
      {"\u03BF\u03B4\u03BF\u03C3", ""},
      {"\u03C3 \u03BA\u03B1\u03B9", ""},
      {"\u00A0greek\u3000", "g:T"},
      {"PLAN", "b:T a:M"},
      {"nowhere", ""},
  };
  // Every result echoes its query exactly as given.
  for (const auto& [query, expected] : cases) {
    auto result = search(query);
    ASSERT_TRUE(result) << query << ": " << result.error().chain();
    EXPECT_EQ(hits(*result), expected) << query;
    EXPECT_EQ((*result)["query"], query);
  }
}

TEST(SearchSnippet, IsTheFirst400ScalarValuesOfTheMarkdown) {
  testing::TempDataDir dir;
  const std::string wide(500, 'x');
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += "\u00E9";
  testing::add_page_workspace(dir, "ws", {{.id = "x", .title = "Wide", .content = wide},
                                          {.id = "e", .title = "Accents", .content = accents}});
  // "#" is in every page's Markdown and in neither title, so both pages are Markdown hits, ordered
  // by id: e before x.
  auto result = make_storage(dir.path()).search("ws", "#", 0, 20);
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ((*result)["results"].size(), 2u);
  std::string accent_snippet = "# Accents\n\n";
  // The header "# Accents\n\n" takes 11 of the 400 scalar values; each é counts as one value
  // though it is two UTF-8 bytes, so the cut counts scalar values, not bytes.
  for (int i = 0; i < 400 - 11; ++i) accent_snippet += "\u00E9";
  EXPECT_EQ((*result)["results"][0]["snippet"], accent_snippet);
  // "# Wide\n\n" takes 8 values, leaving 392 x's.
  EXPECT_EQ((*result)["results"][1]["snippet"], "# Wide\n\n" + std::string(400 - 8, 'x'));
}

TEST(SearchOrder, PagesThroughHitsSortedByTitleMatchThenId) {
  testing::TempDataDir dir;
  // a, ab and z match in the title whatever the case, b and y match only in the text, and n does
  // not match at all.
  testing::add_page_workspace(dir, "ws",
                              {{.id = "z", .title = "Apple pie", .content = "-"},
                               {.id = "y", .title = "Nothing", .content = "APPLE"},
                               {.id = "ab", .title = "apple", .content = "-"},
                               {.id = "b", .title = "Cherry", .content = "apple crumble"},
                               {.id = "a", .title = "Apple", .content = "-"},
                               {.id = "n", .title = "Pear", .content = "-"}});
  const Storage storage = make_storage(dir.path());
  const auto page = [&](uint64_t offset, uint64_t limit) {
    auto result = storage.search("ws", "apple", offset, limit);
    EXPECT_TRUE(result) << result.error().chain();
    if (!result) return std::string();
    EXPECT_EQ((*result)["total"], 5);
    return hits(*result) + " | " + write_json((*result)["hasMore"]) + " " + write_json((*result)["nextOffset"]);
  };
  EXPECT_EQ(page(0, 100), "a:T ab:T z:T b:M y:M | false null");
  // nextOffset is offset plus limit, here 1 + 2 = 3, given while hits remain past the page.
  EXPECT_EQ(page(1, 2), "ab:T z:T | true 3");
  EXPECT_EQ(page(4, 2), "y:M | false null");
  // An offset at the total gives an empty page, yet total still counts all 5 hits.
  EXPECT_EQ(page(5, 1), " | false null");
  // Where offset plus limit would pass the uint64_t range, the page is still empty with a null
  // nextOffset.
  EXPECT_EQ(page(std::numeric_limits<uint64_t>::max(), 100), " | false null");
}

TEST(SearchWarnings, FailingDocumentsBecomeWarningsAndTheRestIsSearched) {
  testing::TempDataDir dir;
  // m has no stored rows, r is not a single page root, and z's rows are set below to one byte that
  // does not decode; only ok loads.
  const auto db = testing::add_page_workspace(dir, "ws",
                                              {{.id = "m", .title = "Plan", .content = "", .stored = false},
                                               {.id = "ok", .title = "Plan", .content = "-"},
                                               {.id = "r", .title = "Plan", .content = "-", .page_root = false},
                                               {.id = "z", .title = "Plan", .content = "-"}});
  // z keeps its registry entry, so only its update data fails.
  testing::exec_sql(db, "UPDATE updates SET data = x'00' WHERE doc_id = 'z'");
  auto result = make_storage(dir.path()).search("ws", "plan", 0, 20);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(hits(*result), "ok:T");
  EXPECT_EQ((*result)["partial"], true);
  // Only the outer message: the decode error's cause stays out.
  EXPECT_EQ(write_json((*result)["warnings"]),
            R"([{"documentId":"m","error":"Document not stored locally: m"},)"
            R"({"documentId":"r","error":"Unsupported document: expected one Ostrel page root"},)"
            R"({"documentId":"z","error":"Invalid Yjs data for z"}])");
}

// A fault the engine raises while one document loads or renders is that document's
// warning too; the search goes on with the others.
TEST(SearchWarnings, EngineFaultInOneDocumentBecomesItsWarning) {
  testing::TempDataDir dir;
  testing::add_page_workspace(dir, "ws",
                              {{.id = "deep", .title = "Plan", .content = "-", .nesting = 300},
                               {.id = "ok", .title = "Plan", .content = "-"}});
  auto result = make_storage(dir.path()).search("ws", "plan", 0, 20);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(hits(*result), "ok:T");
  EXPECT_EQ((*result)["partial"], true);
  EXPECT_EQ(write_json((*result)["warnings"]),
            R"([{"documentId":"deep","error":"Shared types nest too deeply"}])");
}

TEST(SearchLimits, AreCheckedBeforeAnyFileLimitFirst) {
  testing::TempDataDir dir;
  // The directory does not exist, so any case that got past the argument checks would fail with a
  // different message.
  const Storage nowhere = make_storage(dir.path() / "missing");
  const std::string query_error = "query must contain 1..1000 bytes of nonblank text";
  const std::string limit_error = "limit must be between 1 and 100";
  struct Case {
    std::string query;
    uint64_t limit;
    std::string error;
  };
  // The limit is checked first: a blank query with limit 0 reports the limit. Query length counts
  // bytes before trimming, so 999 a's between two spaces is 1001 bytes and fails.
  const Case cases[] = {
      {"   ", 0, limit_error},
      {"", 101, limit_error},
      {"plan", 0, limit_error},
      {"", 1, query_error},
      {" \t\n", 20, query_error},
      {"\u00A0\u2003\u3000", 100, query_error},
      {std::string(1001, 'a'), 20, query_error},
      {" " + std::string(999, 'a') + " ", 20, query_error},
  };
  for (const Case& c : cases) {
    auto result = nowhere.search("ws", c.query, 0, c.limit);
    ASSERT_FALSE(result) << c.query.size() << " bytes, limit " << c.limit;
    EXPECT_EQ(result.error().chain(), c.error) << c.query.size() << " bytes, limit " << c.limit;
  }
  // Past the checks, the missing data directory is what fails.
  const std::string longest = "plan" + std::string(996, ' ');
  EXPECT_TRUE(nowhere.search("ws", longest, 0, 100).error().message().starts_with("No local workspaces at "));
  EXPECT_TRUE(nowhere.search("ws", "p", 0, 1).error().message().starts_with("No local workspaces at "));
}

TEST(SearchOnFixtures, FindsTitleHitsBeforeTextHitsOnTheBasicFixture) {
  testing::FixtureCopy basic("basic");
  const json documents = manifest(basic)["documents"];
  const Storage storage = make_storage(basic.path());
  // Both titles hold "d"; "first" and "finish" are in one text each; "Old notes" is
  // trashed.
  auto result = storage.search("basic", "d", 0, 20);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(hits(*result), "board:T doc:T");
  // The snippet equals the manifest's whole markdown for doc.
  EXPECT_EQ((*result)["results"][1]["snippet"], documents["doc"]["markdown"]);
  EXPECT_EQ((*result)["results"][1]["title"], documents["doc"]["title"]);
  // The text match ignores case, and each word hits only the document whose text holds it.
  EXPECT_EQ(hits(storage.search("basic", "FIRST", 0, 20).value()), "doc:M");
  EXPECT_EQ(hits(storage.search("basic", "finish", 0, 20).value()), "board:M");
  EXPECT_EQ(hits(storage.search("basic", "old notes", 0, 20).value()), "");
  // A fixture where every document loads gives partial false.
  EXPECT_EQ(storage.search("basic", "d", 0, 20).value()["partial"], false);
}

TEST(SearchOnFixtures, ReportsTheBrokenDocumentsAsWarnings) {
  testing::FixtureCopy bad("bad");
  const json documents = manifest(bad)["documents"];
  const Storage storage = make_storage(bad.path());
  auto listed = storage.list_documents("bad", 0, 200);
  ASSERT_TRUE(listed) << listed.error().chain();
  // In registry order, one warning per document that does not load, holding the
  // message of the error that reading it gives, without its causes.
  json expected = json::array();
  // Documents with a null manifest error load, so they add no warning.
  for (const json& summary : (*listed)["documents"]) {
    const std::string id = summary["id"];
    if (documents[id]["error"].is_null()) continue;
    auto read = storage.read_document("bad", id, 0, 20000);
    ASSERT_FALSE(read) << id;
    expected.push_back({{"documentId", id}, {"error", read.error().message()}});
  }
  // Eight documents of the bad fixture fail to load.
  ASSERT_EQ(expected.size(), 8u);
  auto result = storage.search("bad", "Good", 0, 20);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(write_json((*result)["warnings"]), write_json(expected));
  // zero is the first failing document in registry order.
  EXPECT_EQ((*result)["warnings"][0]["error"], "Invalid Yjs data for zero");
  EXPECT_EQ(hits(*result), "good:T");
  EXPECT_EQ((*result)["partial"], true);

  // Faults of the workspace itself fail the whole search instead of becoming warnings.
  EXPECT_EQ(storage.search("mappages", "x", 0, 20).error().chain(),
            "Unsupported workspace: missing active document registry");
  EXPECT_EQ(storage.search("nope", "x", 0, 20).error().chain(), "Unknown or disallowed local workspace: nope");
}

}  // namespace
}  // namespace ostrel
