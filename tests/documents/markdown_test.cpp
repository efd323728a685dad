/*
 * Tests render_blocks, which turns a "blocks" JSON object into a RenderedDocument holding a title,
 * markdown, warnings and a block count. Also tests check_renders and code_language. Most cases
 * build the object with block and page_with, render it through render_ok, and compare the whole
 * result. The cases cover each flavour's rule, title trimming, finding the page root, depth-first
 * traversal, repeated, cyclic and missing references, the 100-level nesting limit and very wide
 * pages. check_renders is compared with render on CRDT documents whose "blocks" map takes several
 * shapes.
 */
#include "documents/markdown.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crdt/any.h"
#include "crdt/doc.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/types/input.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "documents/blocks_builder.h"

namespace ostrel::documents {
namespace {

using nlohmann::json;
using testing::block;
using testing::page_with;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The exact warning texts the renderer emits, compared verbatim below.
constexpr const char* kImageWarning = "Images/attachments have labels only; no OCR or binary content is returned.";
constexpr const char* kDatabaseWarning =
    "Database row text is included; typed properties and view layouts are not fully rendered.";
constexpr const char* kDuplicateWarning = "Duplicate/cyclic block references were skipped.";
constexpr const char* kNestingWarning = "Nesting beyond 100 levels was omitted.";

// A failed render records a test failure but still returns an empty RenderedDocument, so a loop
// over cases can go on.
RenderedDocument render_ok(const json& blocks) {
  Result<RenderedDocument> rendered = render_blocks(blocks);
  EXPECT_TRUE(rendered.has_value()) << rendered.error().message();
  return rendered.value_or(RenderedDocument{});
}

// Every flavour's part, rendered as the only child of a page titled "T".
TEST(RenderBlocks, RendersEachFlavourByItsRule) {
  // part holds only the block's own markdown; the loop adds the "# T" title before it.
  struct Case {
    const char* name;
    json block;
    std::string part;  // empty: the block shows nothing
    std::vector<std::string> warnings;
  };
  // The block's flavour is appended to this prefix. A block with no readable flavour gets the bare
  // prefix, as in the last two cases.
  const std::string unsupported = "Best-effort extraction for unsupported block: ";
  const Case cases[] = {
      {"plain paragraph", block("ostrel:paragraph", {{"prop:type", "text"}, {"prop:text", "Hello"}}), "Hello", {}},
      {"paragraph without type", block("ostrel:paragraph", {{"prop:text", "  as is  "}}), "  as is  ", {}},
      {"rich text", block("ostrel:paragraph", json::parse(R"({"prop:text": {"delta": [{"insert": "Hi"}]}})")), "Hi", {}},
      {"empty paragraph", block("ostrel:paragraph", {{"prop:type", "text"}, {"prop:text", ""}}), "", {}},
      {"h3", block("ostrel:paragraph", {{"prop:type", "h3"}, {"prop:text", "Title"}}), "### Title", {}},
      {"h6", block("ostrel:paragraph", {{"prop:type", "h6"}, {"prop:text", "x"}}), "###### x", {}},
      {"empty h1 keeps its marker", block("ostrel:paragraph", {{"prop:type", "h1"}}), "# ", {}},
      {"h7 is plain", block("ostrel:paragraph", {{"prop:type", "h7"}, {"prop:text", "Title"}}), "Title", {}},
      {"H1 is plain", block("ostrel:paragraph", {{"prop:type", "H1"}, {"prop:text", "Title"}}), "Title", {}},
      {"quote with CRLF and final LF", block("ostrel:paragraph", {{"prop:type", "quote"}, {"prop:text", "a\r\nb\n"}}),
       "> a\n> b", {}},
      {"quote keeps inner blank line", block("ostrel:paragraph", {{"prop:type", "quote"}, {"prop:text", "a\n\nb"}}),
       "> a\n> \n> b", {}},
      {"quote keeps a lone CR", block("ostrel:paragraph", {{"prop:type", "quote"}, {"prop:text", "a\rb\r"}}),
       "> a\rb\r", {}},
      {"quote of a line feed", block("ostrel:paragraph", {{"prop:type", "quote"}, {"prop:text", "\n"}}), "> ", {}},
      {"empty quote", block("ostrel:paragraph", {{"prop:type", "quote"}, {"prop:text", ""}}), "", {}},
      {"bulleted", block("ostrel:list", {{"prop:type", "bulleted"}, {"prop:text", "item"}}), "- item", {}},
      {"empty list item keeps its marker", block("ostrel:list", {{"prop:type", "bulleted"}}), "- ", {}},
      {"numbered", block("ostrel:list", {{"prop:type", "numbered"}, {"prop:text", "first"}}), "1. first", {}},
      {"todo checked", block("ostrel:list", {{"prop:type", "todo"}, {"prop:checked", true}, {"prop:text", "done"}}),
       "- [x] done", {}},
      {"todo unchecked", block("ostrel:list", {{"prop:type", "todo"}, {"prop:checked", false}, {"prop:text", "x"}}),
       "- [ ] x", {}},
      {"todo checked as text", block("ostrel:list", {{"prop:type", "todo"}, {"prop:checked", "true"}, {"prop:text", "x"}}),
       "- [ ] x", {}},
      {"todo without checked", block("ostrel:list", {{"prop:type", "todo"}, {"prop:text", "x"}}), "- [ ] x", {}},
      {"checked ignored off todo", block("ostrel:list", {{"prop:checked", true}, {"prop:text", "x"}}), "- x", {}},
      {"code", block("ostrel:code", {{"prop:text", "x = 1"}, {"prop:language", "Lang 1.8"}}),
       "```Lang18\nx = 1\n```", {}},
      {"code holding three backticks", block("ostrel:code", {{"prop:text", "a```b"}, {"prop:language", "C++17"}}),
       "````C++17\na```b\n````", {}},
      {"code holding five backticks", block("ostrel:code", {{"prop:text", "`a`````"}}), "``````\n`a`````\n``````", {}},
      {"code holding one backtick", block("ostrel:code", {{"prop:text", "`a`"}}), "```\n`a`\n```", {}},
      {"code language fully dropped", block("ostrel:code", {{"prop:text", "x"}, {"prop:language", "日本 ."}}),
       "```\nx\n```", {}},
      {"empty code", block("ostrel:code"), "```\n\n```", {}},
      {"latex", block("ostrel:latex", {{"prop:latex", "E=mc^2"}}), "$$\nE=mc^2\n$$", {}},
      {"empty latex", block("ostrel:latex"), "$$\n\n$$", {}},
      {"divider", block("ostrel:divider"), "---", {}},
      {"image", block("ostrel:image", {{"prop:caption", "cap"}, {"prop:sourceId", "k1"}}),
       "[ostrel:image: cap; blob: k1]", {kImageWarning}},
      {"attachment without caption", block("ostrel:attachment", {{"prop:sourceId", "s"}}),
       "[ostrel:attachment: ; blob: s]", {kImageWarning}},
      {"bookmark without title", block("ostrel:bookmark", {{"prop:url", "u"}}), "[](u)", {}},
      {"bookmark", block("ostrel:bookmark", {{"prop:title", "Site"}, {"prop:url", "https://x"}, {"prop:pageId", "p"}}),
       "[Site](https://x)", {}},
      {"embedded document", block("ostrel:embed-linked-doc", {{"prop:title", "t"}, {"prop:pageId", "p1"}}),
       "[Embedded document: p1]", {}},
      {"embed with title only", block("ostrel:embed-youtube", {{"prop:title", "Video"}}), "Video", {}},
      {"empty bookmark", block("ostrel:bookmark"), "", {}},
      {"embed needs the dash", block("ostrel:embed", {{"prop:title", "t"}}), "t", {unsupported + "ostrel:embed"}},
      {"database", block("ostrel:database", {{"prop:title", "Tasks"}}), "## Tasks", {kDatabaseWarning}},
      {"database without title", block("ostrel:database"), "## ", {kDatabaseWarning}},
      {"frame", block("ostrel:frame", {{"prop:title", "Area"}}), "## Area", {}},
      {"frame without title", block("ostrel:frame"), "", {}},
      {"note", block("ostrel:note", {{"prop:text", "hidden"}}), "", {}},
      {"wideboard text", block("ostrel:wideboard-text", {{"prop:title", "hidden"}}), "", {}},
      {"empty surface", block("ostrel:surface", {{"prop:elements", {{"type", "$gantrix:internal:native$"},
                                                                   {"value", json::object()}}}}),
       "", {}},
      {"unsupported, trimmed", block("x:y", {{"prop:text", " hi "}}), "hi", {unsupported + "x:y"}},
      {"unsupported with title and text", block("ostrel:callout", {{"prop:title", "A"}, {"prop:text", "B"}}), "A\nB",
       {unsupported + "ostrel:callout"}},
      {"unsupported and empty", block("x:z"), "", {unsupported + "x:z"}},
      {"flavour compared exactly", block("Ostrel:divider"), "", {unsupported + "Ostrel:divider"}},
      {"flavour read as text", json::parse(R"({"sys:flavour": {"delta": "ostrel:divider"}})"), "---", {}},
      {"no flavour", json{{"prop:text", " t "}}, "t", {unsupported}},
      {"block that is not an object", json("ostrel:divider"), "", {unsupported}},
  };
  // Each case's block is the page's only child "b". The count of 2 is the page plus b, even when b
  // renders nothing.
  for (const Case& c : cases) {
    const RenderedDocument rendered = render_ok(page_with({"b"}, {{"b", c.block}}));
    // An empty part leaves only the title heading with no trailing blank line. Otherwise a blank
    // line joins the two.
    EXPECT_EQ(rendered.markdown, c.part.empty() ? "# T" : "# T\n\n" + c.part) << c.name;
    EXPECT_EQ(rendered.warnings, c.warnings) << c.name;
    EXPECT_EQ(rendered.block_count, 2u) << c.name;
    EXPECT_EQ(rendered.title, "T") << c.name;
  }
}

// A surface with no elements shows nothing, and a note shows its children but not its own props
// such as xywh. The count is 4: page, surface, note and text.
TEST(RenderBlocks, RendersANewPageAndAnEmptyWideboard) {
  const json page = page_with({"d-surface", "d-note"},
                              {{"d-surface", block("ostrel:surface", {{"prop:elements",
                                                                       {{"type", "$gantrix:internal:native$"},
                                                                        {"value", json::object()}}}})},
                               {"d-note", block("ostrel:note", {{"prop:xywh", "[100,100,800,300]"}}, {"d-text"})},
                               {"d-text", block("ostrel:paragraph", {{"prop:type", "text"}, {"prop:text", "Hello"}})}});
  const RenderedDocument rendered = render_ok(page);
  EXPECT_EQ(rendered.markdown, "# T\n\nHello");
  EXPECT_THAT(rendered.warnings, IsEmpty());
  EXPECT_EQ(rendered.block_count, 4u);

  // A surface without prop:elements still renders without error and adds nothing.
  const RenderedDocument board = render_ok(page_with({"d-surface"}, {{"d-surface", block("ostrel:surface")}}));
  EXPECT_EQ(board.markdown, "# T");
  EXPECT_EQ(board.block_count, 2u);
}

// Titles are trimmed of White_Space such as U+3000, no-break space and newline. A null or
// all-space title becomes "Untitled". Delta inserts are joined before trimming: " A" + "B " gives
// " AB ", which trims to "AB". The "# " heading is always written.
TEST(RenderBlocks, TitleIsTrimmedTextOrUntitled) {
  struct Case {
    json title;
    const char* expected;
  };
  const Case cases[] = {
      {"  ", "Untitled"},
      {nullptr, "Untitled"},
      {"\u3000 Plan\u00a0\n", "Plan"},
      {json::parse(R"({"delta": [{"insert": " A"}, {"insert": "B "}]})"), "AB"},
      {"\u200bX", "\u200bX"},  // a zero-width space is not White_Space
  };
  for (const Case& c : cases) {
    const RenderedDocument rendered = render_ok(page_with({}, json::object(), c.title));
    EXPECT_EQ(rendered.title, c.expected);
    EXPECT_EQ(rendered.markdown, std::string("# ") + c.expected);
    EXPECT_EQ(rendered.block_count, 1u);
  }
}

TEST(RenderBlocks, FailsWithoutExactlyOnePageRoot) {
  const char* expected = "Unsupported document: expected one Ostrel page root";
  const json no_root = {{"a", block("ostrel:note")}};
  const json two_roots = {{"a", block("ostrel:page")}, {"b", block("ostrel:page")}};
  // The root's flavour is compared as the raw string, not through its text.
  const json wrapped_root = json::parse(R"({"a": {"sys:flavour": {"delta": "ostrel:page"}}})");
  // The inputs are an empty object, no page, two pages, a root whose flavour is wrapped in a
  // delta, an array and a plain string. Each fails with the same message.
  for (const json& blocks : {json::object(), no_root, two_roots, wrapped_root, json::array(), json("x")}) {
    const Result<RenderedDocument> rendered = render_blocks(blocks);
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error().message(), expected);
  }
}

// a's child a1 is rendered before a's sibling b. Notes add no text of their own. "orphan" is
// listed by no block, so it is neither rendered nor counted: 7 = page, n1, n2, a, a1, b, c.
TEST(RenderBlocks, WalksDepthFirstInDocumentOrder) {
  const json blocks = page_with(
      {"n1", "n2"}, {{"n1", block("ostrel:note", {}, {"a", "b"})},
                     {"n2", block("ostrel:note", {}, {"c"})},
                     {"a", block("ostrel:paragraph", {{"prop:text", "A"}}, {"a1"})},
                     {"a1", block("ostrel:list", {{"prop:text", "A1"}})},
                     {"b", block("ostrel:paragraph", {{"prop:text", "B"}})},
                     {"c", block("ostrel:paragraph", {{"prop:text", "C"}})},
                     {"orphan", block("ostrel:paragraph", {{"prop:text", "never"}})}});
  const RenderedDocument rendered = render_ok(blocks);
  EXPECT_EQ(rendered.markdown, "# T\n\nA\n\n- A1\n\nB\n\nC");
  EXPECT_EQ(rendered.block_count, 7u);
}

// The page lists a twice, a lists the page, and b lists itself. Each id is rendered once and one
// warning covers all the skips. The count of 3 is page, a and b.
TEST(RenderBlocks, SkipsRepeatedAndCyclicReferencesOnce) {
  const json blocks = page_with({"a", "a", "b"}, {{"a", block("ostrel:paragraph", {{"prop:text", "A"}}, {"page"})},
                                                  {"b", block("ostrel:paragraph", {{"prop:text", "B"}}, {"b"})}});
  const RenderedDocument rendered = render_ok(blocks);
  EXPECT_EQ(rendered.markdown, "# T\n\nA\n\nB");
  EXPECT_THAT(rendered.warnings, ElementsAre(kDuplicateWarning));
  EXPECT_EQ(rendered.block_count, 3u);
}

// The page lists b, x and a, and x gets child y. Both images render, and the image warning appears
// once. The missing ids are reported as a before b, though b is listed first. They still count: 5
// = page, b, x, y, a.
TEST(RenderBlocks, ReportsMissingBlocksSortedAndCountsThem) {
  const json blocks = page_with({"b", "x", "a"}, {{"x", block("ostrel:image")}, {"y", block("ostrel:image")}});
  json with_second_image = blocks;
  with_second_image["x"]["sys:children"] = {"y"};
  const RenderedDocument rendered = render_ok(with_second_image);
  EXPECT_THAT(rendered.warnings, ElementsAre(kImageWarning, "Missing block: a", "Missing block: b"));
  EXPECT_EQ(rendered.markdown, "# T\n\n[ostrel:image: ; blob: ]\n\n[ostrel:image: ; blob: ]");
  EXPECT_EQ(rendered.block_count, 5u);
}

TEST(RenderBlocks, IgnoresChildrenThatAreNotStringsOrNotAnArray) {
  json blocks = page_with({"a"}, {{"a", block("ostrel:paragraph", {{"prop:text", "A"}})},
                                  {"b", block("ostrel:paragraph", {{"prop:text", "B"}})}});
  // Only string entries are followed, so 1, null, the object and the nested array are skipped and
  // only "a" is reached.
  blocks["page"]["sys:children"] = json::array({1, nullptr, {{"id", "b"}}, "a", json::array({"b"})});
  // A children value that is not an array is ignored, so b is never reached and the count stays 2.
  blocks["a"]["sys:children"] = "b";
  const RenderedDocument rendered = render_ok(blocks);
  EXPECT_EQ(rendered.markdown, "# T\n\nA");
  EXPECT_THAT(rendered.warnings, IsEmpty());
  EXPECT_EQ(rendered.block_count, 2u);
}

// Paragraphs d1..d102 nested under the page root, d<n> at depth n.
json nested_chain(int length) {
  // The last block in the chain gets an empty child list.
  json blocks = page_with({"d1"});
  for (int depth = 1; depth <= length; ++depth) {
    const std::string id = "d" + std::to_string(depth);
    std::vector<std::string> children;
    if (depth < length) children.push_back("d" + std::to_string(depth + 1));
    blocks[id] = block("ostrel:paragraph", {{"prop:text", id}}, children);
  }
  return blocks;
}

// With the page at depth 0, d1 to d100 are rendered. d101 is omitted, together with its child, and
// raises the nesting warning. The count of 101 is the page plus d1 to d100, so d101 is not
// counted.
TEST(RenderBlocks, StopsBelowTheDepthLimit) {
  const RenderedDocument rendered = render_ok(nested_chain(102));
  std::string expected = "# T";
  for (int depth = 1; depth <= 100; ++depth) expected += "\n\nd" + std::to_string(depth);
  EXPECT_EQ(rendered.markdown, expected);
  EXPECT_THAT(rendered.warnings, ElementsAre(kNestingWarning));
  EXPECT_EQ(rendered.block_count, 101u);

  // A block at the limit with an empty child list raises nothing.
  const RenderedDocument exact = render_ok(nested_chain(100));
  EXPECT_THAT(exact.warnings, IsEmpty());
  EXPECT_EQ(exact.block_count, 101u);
}

// Each divider lists itself as a child. Every "---" is preceded by "\n\n", 5 characters, after the
// 3-character "# T": 3 + 50000*5 = 250003. The 50000 self-references raise a single duplicate
// warning.
TEST(RenderBlocks, HandlesVeryWideDocuments) {
  std::vector<std::string> children;
  json others = json::object();
  for (int i = 0; i < 50000; ++i) {
    const std::string id = "p" + std::to_string(i);
    children.push_back(id);
    others[id] = block("ostrel:divider", json::object(), {id});
  }
  const RenderedDocument rendered = render_ok(page_with(children, std::move(others)));
  EXPECT_EQ(rendered.block_count, 50001u);
  EXPECT_EQ(rendered.markdown.size(), 3u + 50000u * 5u);
  EXPECT_THAT(rendered.warnings, ElementsAre(kDuplicateWarning));
}

// The check answers as rendering does, for every form a page root's flavour may take
// and for content nested too deeply to convert.
TEST(CheckRenders, FailsExactlyWhereRenderingFails) {
  struct Case {
    const char* name;
    std::function<void(crdt::Doc&)> build;
  };
  // Stores a shared map at blocks[id] whose "sys:flavour" entry is flavour. Each call opens its
  // own write transaction after getting the root map.
  const auto page_map = [](crdt::Doc& doc, const std::string& id, crdt::In flavour) {
    const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
    crdt::TransactionMut txn = doc.transact_mut();
    crdt::MapPrelim entries;
    entries.insert("sys:flavour", std::move(flavour));
    blocks.insert(txn, id, std::move(entries));
  };
  // The cases vary the shape: a flavour held as shared text, a page stored as a plain Any map
  // rather than a shared map, and a page that is only a plain string.
  const Case cases[] = {
      {"no blocks", [](crdt::Doc&) {}},
      {"one page", [&](crdt::Doc& doc) { page_map(doc, "p", crdt::Any("ostrel:page")); }},
      {"two pages",
       [&](crdt::Doc& doc) {
         page_map(doc, "p", crdt::Any("ostrel:page"));
         page_map(doc, "q", crdt::Any("ostrel:page"));
       }},
      {"no page", [&](crdt::Doc& doc) { page_map(doc, "p", crdt::Any("ostrel:note")); }},
      {"flavour a shared text",
       [](crdt::Doc& doc) {
         const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
         crdt::TransactionMut txn = doc.transact_mut();
         blocks.insert(txn, "p", crdt::MapPrelim()).insert(txn, "sys:flavour", crdt::TextPrelim("ostrel:page"));
       }},
      {"page a plain map",
       [](crdt::Doc& doc) {
         const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
         crdt::TransactionMut txn = doc.transact_mut();
         blocks.insert(txn, "p", crdt::Any(crdt::Any::Map{{"sys:flavour", crdt::Any("ostrel:page")}}));
       }},
      {"page beside a plain note",
       [&](crdt::Doc& doc) {
         page_map(doc, "p", crdt::Any("ostrel:page"));
         const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
         crdt::TransactionMut txn = doc.transact_mut();
         blocks.insert(txn, "n", crdt::Any(crdt::Any::Map{{"sys:flavour", crdt::Any("ostrel:note")}}));
       }},
      {"page under a plain text", [](crdt::Doc& doc) {
         const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
         crdt::TransactionMut txn = doc.transact_mut();
         blocks.insert(txn, "p", crdt::Any("ostrel:page"));
       }},
  };
  // Success maps to "ok" and failure to its error chain, so the two calls must agree on both
  // outcome and message.
  const auto outcome = [](const auto& result) { return result ? std::string("ok") : result.error().chain(); };
  for (const Case& c : cases) {
    crdt::Doc doc;
    c.build(doc);
    EXPECT_EQ(outcome(check_renders(doc)), outcome(render(doc))) << c.name;
  }
  // The blocks root, the block and depth - 1 maps inside it: one level past the
  // conversion's limit at the larger depth.
  for (const int depth : {crdt::kMaxTypeDepth - 1, crdt::kMaxTypeDepth}) {
    crdt::Doc doc;
    page_map(doc, "p", crdt::Any("ostrel:page"));
    {
      const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
      crdt::TransactionMut txn = doc.transact_mut();
      crdt::MapRef nested = blocks.insert(txn, "deep", crdt::MapPrelim());
      // The loop adds depth - 1 maps below "deep", so depth 3 gives deep, k, k: three nested maps
      // under the block.
      for (int i = 1; i < depth; ++i) nested = nested.insert(txn, "k", crdt::MapPrelim());
    }
    const std::string rendered = outcome(render(doc));
    EXPECT_EQ(outcome(check_renders(doc)), rendered) << "depth " << depth;
    // Only the larger depth fails, and it fails in both calls with the same message.
    EXPECT_EQ(rendered, depth < crdt::kMaxTypeDepth ? "ok" : "Shared types nest too deeply");
  }
}

// Each byte is kept only if it is an ASCII letter or digit, '+', '-' or '_'. So "Tag#1" becomes
// "Tag1", and in "cé`\n" the é bytes, the backtick and the newline all drop, leaving "c".
TEST(CodeLanguage, KeepsOnlyAsciiAlphanumericsAndPlusMinusUnderscore) {
  EXPECT_EQ(code_language("a+b_c-d"), "a+b_c-d");
  EXPECT_EQ(code_language("Tag#1"), "Tag1");
  EXPECT_EQ(code_language("x.y z"), "xyz");
  EXPECT_EQ(code_language("Lang 1.8"), "Lang18");
  EXPECT_EQ(code_language("cé`\n"), "c");
  EXPECT_EQ(code_language(""), "");
}

}  // namespace
}  // namespace ostrel::documents
