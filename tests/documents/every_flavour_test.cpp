// One document using every flavour the renderer knows, rendered end to end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/markdown.h"

namespace ostrel::documents {
namespace {

// The page's title delta " Every " + "flavour\n" joins to " Every flavour\n", which is trimmed to
// "Every flavour". The note lists "gone", which has no entry in the object. No block lists
// "unreached", so it is never rendered. The frame is reached as a child of the surface, and the
// nested bullet as a child of the bullet.
constexpr const char* kEveryFlavour = R"({
  "page": {"sys:flavour": "ostrel:page", "prop:title": {"delta": [{"insert": " Every "}, {"insert": "flavour\n"}]},
           "sys:children": ["surface", "note", "wb"]},
  "surface": {"sys:flavour": "ostrel:surface", "sys:children": ["frame"],
              "prop:elements": {"type": "$gantrix:internal:native$", "value": {
                "shape1": {"index": "a1", "type": "shape", "text": "Box"},
                "conn1": {"index": "a0", "type": "connector"},
                "text1": {"index": "a0", "type": "text", "text": {"delta": [{"insert": "Note on canvas"}]}}}}},
  "frame": {"sys:flavour": "ostrel:frame", "prop:title": "Area", "sys:children": []},
  "note": {"sys:flavour": "ostrel:note", "prop:background": {"dark": "#252525", "light": "#ffffff"},
           "sys:children": ["h2", "plain", "quote", "bullet", "numbered", "todo", "code", "latex", "divider",
                            "image", "attachment", "bookmark", "embed", "database", "table", "callout", "gone"]},
  "h2": {"sys:flavour": "ostrel:paragraph", "prop:type": "h2", "prop:text": "Intro"},
  "plain": {"sys:flavour": "ostrel:paragraph", "prop:type": "text", "prop:text": "Plain *text* stays"},
  "quote": {"sys:flavour": "ostrel:paragraph", "prop:type": "quote", "prop:text": "first\r\nsecond\n"},
  "bullet": {"sys:flavour": "ostrel:list", "prop:type": "bulleted", "prop:text": "bullet",
             "sys:children": ["nested"]},
  "nested": {"sys:flavour": "ostrel:list", "prop:type": "bulleted", "prop:text": "nested bullet"},
  "numbered": {"sys:flavour": "ostrel:list", "prop:type": "numbered", "prop:text": "first"},
  "todo": {"sys:flavour": "ostrel:list", "prop:type": "todo", "prop:checked": true, "prop:text": "done"},
  "code": {"sys:flavour": "ostrel:code", "prop:language": "C++17", "prop:text": "a```b"},
  "latex": {"sys:flavour": "ostrel:latex", "prop:latex": "e^{i\\pi}+1=0"},
  "divider": {"sys:flavour": "ostrel:divider"},
  "image": {"sys:flavour": "ostrel:image", "prop:caption": "cap", "prop:sourceId": "k1"},
  "attachment": {"sys:flavour": "ostrel:attachment", "prop:caption": "report.pdf", "prop:sourceId": "k2"},
  "bookmark": {"sys:flavour": "ostrel:bookmark", "prop:title": "Site", "prop:url": "https://example.com"},
  "embed": {"sys:flavour": "ostrel:embed-linked-doc", "prop:pageId": "other-doc"},
  "database": {"sys:flavour": "ostrel:database", "prop:title": "Tasks", "sys:children": ["row"]},
  "row": {"sys:flavour": "ostrel:paragraph", "prop:text": "Row one"},
  "table": {"sys:flavour": "ostrel:table",
            "prop:rows.r1.order": "a0", "prop:rows.r2.order": "a1",
            "prop:columns.c1.order": "a0", "prop:columns.c2.order": "a1",
            "prop:cells.r1:c1.text": "Name", "prop:cells.r1:c2.text": "Note",
            "prop:cells.r2:c1.text": "x", "prop:cells.r2:c2.text": "a|b\nc"},
  "callout": {"sys:flavour": "ostrel:callout", "prop:text": " Careful "},
  "wb": {"sys:flavour": "ostrel:wideboard-text", "sys:children": ["wbtext"]},
  "wbtext": {"sys:flavour": "ostrel:paragraph", "prop:text": "On the board"},
  "unreached": {"sys:flavour": "ostrel:paragraph", "prop:text": "never shown"}
})";

TEST(RenderBlocks, RendersADocumentOfEveryFlavour) {
  // On a failed render the error message is streamed into the assertion.
  const Result<RenderedDocument> rendered = render_blocks(nlohmann::json::parse(kEveryFlavour));
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  EXPECT_EQ(rendered->title, "Every flavour");
  // Canvas elements come out as text1 (index a0) before shape1 (index a1). conn1 has no text and
  // adds nothing. The code text holds a run of three backticks, so its fence is four. In the table
  // cell, the pipe is escaped as \| and the newline becomes <br>. The callout's " Careful " is
  // trimmed. The nested bullet is written as its own unindented item.
  EXPECT_EQ(rendered->markdown,
            "# Every flavour\n\n"
            "[Canvas text text1] Note on canvas\n\n[Canvas shape shape1] Box\n\n"
            "## Area\n\n"
            "## Intro\n\n"
            "Plain *text* stays\n\n"
            "> first\n> second\n\n"
            "- bullet\n\n"
            "- nested bullet\n\n"
            "1. first\n\n"
            "- [x] done\n\n"
            "````C++17\na```b\n````\n\n"
            "$$\ne^{i\\pi}+1=0\n$$\n\n"
            "---\n\n"
            "[ostrel:image: cap; blob: k1]\n\n"
            "[ostrel:attachment: report.pdf; blob: k2]\n\n"
            "[Site](https://example.com)\n\n"
            "[Embedded document: other-doc]\n\n"
            "## Tasks\n\n"
            "Row one\n\n"
            "| Name | Note |\n| --- | --- |\n| x | a\\|b<br>c |\n\n"
            "Careful\n\n"
            "On the board");
  // Image and attachment together raise one warning, not two. The expected list is in ascending
  // text order, not block order, since the database block comes before the callout.
  EXPECT_THAT(rendered->warnings,
              ::testing::ElementsAre(
                  "Best-effort extraction for unsupported block: ostrel:callout",
                  "Database row text is included; typed properties and view layouts are not fully rendered.",
                  "Images/attachments have labels only; no OCR or binary content is returned.",
                  "Missing block: gone"));
  // 25 counts the page, surface, frame, note, wb, the 16 note children that exist, nested, row,
  // wbtext and the missing "gone". The unreachable "unreached" is not counted.
  EXPECT_EQ(rendered->block_count, 25u);
}

}  // namespace
}  // namespace ostrel::documents
