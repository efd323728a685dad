/*
 * Tests for query handling and matching. search_needle turns a raw query into a trimmed,
 * lower-cased needle within a byte limit, and match_document looks for that needle in a
 * RenderedDocument's title and then its markdown. The cases cover Unicode casing edges such as
 * sharp s, Greek final sigma and dotted capital I. sort_search_hits puts title matches first and
 * then orders by id bytes, and search_hit_json gives the four-key JSON form.
 */
#include "documents/search_match.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/unicode_text.h"

namespace ostrel::documents {
namespace {

using ::testing::ElementsAre;

// Builds a document with the given title and markdown, no warnings and a block count of 1.
RenderedDocument rendered(std::string title, std::string markdown) {
  return RenderedDocument{std::move(title), std::move(markdown), {}, 1};
}

TEST(SearchNeedle, TrimsAndLowerCasesTheQuery) {
  EXPECT_EQ(search_needle("  Plan  ").value(), "plan");
  // The ideographic space and the newline are trimmed, and the capital sigma at the end of the
  // word lowercases to final ς.
  EXPECT_EQ(search_needle("\u3000ΟΔΟΣ\n").value(), "οδος");
  // 990 + 4 + 6 = 1000 bytes, so the byte limit counts the blanks before they are trimmed.
  EXPECT_EQ(search_needle(std::string(990, ' ') + "Word" + std::string(6, ' ')).value(), "word");
}

TEST(SearchNeedle, RefusesBlankOrLongQueries) {
  const std::string message = "query must contain 1..1000 bytes of nonblank text";
  // Empty, ASCII blanks, Unicode blanks (em space and ideographic space), 1001 ASCII bytes, and
  // 999 spaces plus the two-byte é, which is also 1001 bytes.
  for (const std::string& query : {std::string(), std::string("   "), std::string("\u2003\u3000"),
                                   std::string(1001, 'a'), std::string(999, ' ') + "\u00e9"}) {
    const Result<std::string> needle = search_needle(query);
    ASSERT_FALSE(needle.has_value()) << query.size();
    EXPECT_EQ(needle.error().message(), message);
  }
  // Exactly 1000 bytes passes, both as 1000 ASCII letters and as 998 spaces plus the two-byte é.
  EXPECT_TRUE(search_needle(std::string(1000, 'a')).has_value());
  EXPECT_TRUE(search_needle(std::string(998, ' ') + "\u00e9").has_value());
}

TEST(MatchDocument, MatchesTitleBeforeMarkdownIgnoringCase) {
  struct Case {
    const char* name;
    const char* query;
    RenderedDocument document;
    std::optional<bool> title_match;  // nothing: no hit
  };
  // ß does not match "ss", since there is no full case folding; a medial σ in "οδοσος" does not
  // match a final ς; İ lowercases to i followed by U+0307.
  const Case cases[] = {
      {"title", " Plan ", rendered("Project plan", "# Project plan\n\nbody"), true},
      {"title and body", "plan", rendered("Plan", "# Plan\n\nplan"), true},
      {"body only", "BODY", rendered("Notes", "# Notes\n\nSome Body text"), false},
      {"no match", "absent", rendered("Notes", "# Notes\n\nbody"), std::nullopt},
      {"sharp s is not ss", "STRASSE", rendered("Map", "# Map\n\nStraße"), std::nullopt},
      {"sharp s finds itself", "STRAßE", rendered("Map", "# Map\n\nStraße"), false},
      {"final sigma in the text", "ΟΔΟΣ", rendered("Greek", "# Greek\n\nοδος"), false},
      {"medial sigma is not final", "ΟΔΟΣ", rendered("Greek", "# Greek\n\nΟΔΟΣΟΣ"), std::nullopt},
      {"final sigma in a longer word", "ΟΔΟΣ", rendered("Greek", "# Greek\n\nοδος."), false},
      {"dotted capital I", "İ", rendered("x", "# x\n\ni\u0307"), false},
  };
  for (const Case& c : cases) {
    const std::string needle = search_needle(c.query).value();
    // When both the title and the body match, title_match is true.
    const std::optional<SearchHit> hit = match_document("doc", c.document, needle);
    ASSERT_EQ(hit.has_value(), c.title_match.has_value()) << c.name;
    if (!hit) continue;
    EXPECT_EQ(hit->title_match, *c.title_match) << c.name;
    EXPECT_EQ(hit->document_id, "doc");
    EXPECT_EQ(hit->title, c.document.title);
    // A short markdown is returned whole as the snippet.
    EXPECT_EQ(hit->snippet, c.document.markdown);
  }
}

TEST(MatchDocument, SnippetIsTheFirst400ScalarValuesAsRendered) {
  std::string markdown = "# T\n\n";
  while (markdown.size() < 2000) markdown += "Ωmega \U0001F600 ";
  // The needle is passed already lower-cased and matches the title "T".
  const std::optional<SearchHit> hit = match_document("d", rendered("T", markdown), "t");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(scalar_count(hit->snippet), 400u);
  EXPECT_TRUE(markdown.starts_with(hit->snippet));
  EXPECT_TRUE(hit->snippet.starts_with("# T\n\nΩmega"));
}

TEST(SortSearchHits, TitleMatchesFirstThenIdsAsBytes) {
  // The fields are document_id, title, snippet and title_match.
  std::vector<SearchHit> hits = {
      {"b", "", "", false}, {"a", "", "", false}, {"b", "", "", true},
      {"ab", "", "", true}, {"\u00e9", "", "", true}, {"Z", "", "", false},
  };
  // "é" starts with byte 0xC3, so it sorts after ASCII; "Z" (0x5A) comes before "a" (0x61).
  sort_search_hits(hits);
  std::vector<std::pair<std::string, bool>> order;
  for (const SearchHit& hit : hits) order.emplace_back(hit.document_id, hit.title_match);
  EXPECT_THAT(order, ElementsAre(std::pair<std::string, bool>{"ab", true}, std::pair<std::string, bool>{"b", true},
                                 std::pair<std::string, bool>{"\u00e9", true},
                                 std::pair<std::string, bool>{"Z", false}, std::pair<std::string, bool>{"a", false},
                                 std::pair<std::string, bool>{"b", false}));
}

TEST(SearchHitJson, HasTheFourKeys) {
  // The keys are camelCase, and the compare ignores key order.
  const nlohmann::json hit = search_hit_json({"d1", "Title", "# Title", true});
  EXPECT_EQ(hit, nlohmann::json::parse(R"({"documentId":"d1","snippet":"# Title","title":"Title","titleMatch":true})"));
}

}  // namespace
}  // namespace ostrel::documents
