/*
 * Tests the helpers that read a table out of one flat JSON object of "prop:" keys and render it as
 * Markdown. table_ids lists the row or column ids under a prefix in sorted order. table_row_cells
 * gives one row's cell texts in the order of the given column ids. table_markdown combines the two
 * and treats the first row as the header. The last test renders a whole page and checks that a
 * table block's Markdown comes from table_markdown.
 */
#include "documents/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/blocks_builder.h"
#include "documents/markdown.h"

namespace ostrel::documents {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A key counts only when it is the prefix, an id, then ".order". So "r3.height", "prop:rows.order"
// (id "order" without the suffix) and "prop:rowsr9.order" are skipped, while "x.y" and the empty
// id are kept. Ties on order fall back to the id: r0 and r2 both have "a1", so r0 comes first.
// Numeric orders sort as their decimal text, which puts "10" and "9" ahead of every "a…" order.
TEST(TableIds, SortsByOrderTextThenId) {
  const json table = json::parse(R"({
    "prop:rows.r2.order": "a1",
    "prop:rows.r1.order": "a0",
    "prop:rows.r0.order": "a1",
    "prop:rows.x.y.order": "a2",
    "prop:rows..order": "a3",
    "prop:rows.num.order": 10,
    "prop:rows.num9.order": 9,
    "prop:rows.r3.height": "a0",
    "prop:rows.order": "a0",
    "prop:rowsr9.order": "a0",
    "prop:columns.c1.order": "a0"
  })");
  // 10 sorts before 9: orders compare as text bytes.
  EXPECT_THAT(table_ids(table, "prop:rows."), ElementsAre("num", "num9", "r1", "r0", "r2", "x.y", ""));
  EXPECT_THAT(table_ids(table, "prop:columns."), ElementsAre("c1"));
  // Input that is not an object gives no ids rather than an error.
  EXPECT_THAT(table_ids(json::array(), "prop:rows."), IsEmpty());
}

TEST(TableRowCells, EscapesPipesAndLineFeeds) {
  const json table = {{"prop:cells.r:c1.text", "a|b\nsecond line"},
                      {"prop:cells.r:c2.text", json::parse(R"({"delta": [{"insert": "x"}]})")}};
  // Cells are keyed "prop:cells.<row>:<column>.text", and a value may be plain text or a delta
  // object whose inserts are joined. The missing c3 still yields an empty entry, so each column
  // keeps its place. The pipe becomes "\|" and the line feed becomes "<br>", which keeps the cell
  // inside one Markdown row.
  EXPECT_THAT(table_row_cells(table, "r", {"c1", "c2", "c3"}), ElementsAre("a\\|b<br>second line", "x", ""));
}

TEST(TableMarkdown, FirstRowIsTheHeader) {
  struct Case {
    const char* name;
    json table;
    const char* expected;
  };
  // The separator has one "---" per column, and a single row is rendered as a header with no body.
  // A missing cell renders as an empty cell ("|  |"). A table with no columns or no rows renders
  // as the empty string, not as a bare header.
  const Case cases[] = {
      {"rows in order", json::parse(R"({
         "prop:rows.r2.order": "a1", "prop:rows.r1.order": "a0", "prop:columns.c.order": "a0",
         "prop:cells.r1:c.text": "head", "prop:cells.r2:c.text": "a|b\nsecond line"})"),
       "| head |\n| --- |\n| a\\|b<br>second line |"},
      {"one row", json::parse(R"({
         "prop:rows.r.order": "a0", "prop:columns.c1.order": "a0", "prop:columns.c2.order": "a1",
         "prop:cells.r:c2.text": "B"})"),
       "|  | B |\n| --- | --- |"},
      {"no columns", json::parse(R"({"prop:rows.r.order": "a0"})"), ""},
      {"no rows", json::parse(R"({"prop:columns.c.order": "a0"})"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(table_markdown(c.table), c.expected) << c.name;
}

TEST(TableMarkdown, RendersAsTheTableBlocksPart) {
  json table = testing::block("ostrel:table");
  table["prop:rows.r.order"] = "a0";
  table["prop:columns.c.order"] = "a0";
  table["prop:cells.r:c.text"] = "cell";
  // The second table block has no rows or columns. It adds no text and no blank line after the
  // first table, yet block_count still counts it.
  const Result<RenderedDocument> rendered = render_blocks(testing::page_with({"t", "e"}, {{"t", table},
                                                                                           {"e", testing::block("ostrel:table")}}));
  ASSERT_TRUE(rendered.has_value());
  EXPECT_EQ(rendered->markdown, "# T\n\n| cell |\n| --- |");
  EXPECT_EQ(rendered->block_count, 3u);
}

}  // namespace
}  // namespace ostrel::documents
