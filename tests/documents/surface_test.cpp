/*
 * Tests for surface and canvas_element_line, which turn a canvas element map into "[Canvas <type>
 * <id>] <label>" lines joined by blank lines, after unwrapping any native marker objects.
 * render_blocks places that text where an ostrel:surface block sits in a page.
 */
#include "documents/surface.h"

#include <gtest/gtest.h>

#include "documents/blocks_builder.h"
#include "documents/markdown.h"

namespace ostrel::documents {
namespace {

using nlohmann::json;

// Wraps a value in the marker object that surface unwraps.
json native(json value) { return {{"type", "$gantrix:internal:native$"}, {"value", std::move(value)}}; }

TEST(Surface, ListsLabelledElementsByIndexThenId) {
  // n1 has no index and comes first, then a0 before a1, and the tie on a1 is broken by id, s0
  // before s2; "quiet" has no label and "odd" is not an object, so both are left out.
  const json elements = native(json::parse(R"({
    "s2": {"index": "a1", "text": "two"},
    "s1": {"index": "a0", "text": "one", "type": "shape"},
    "s0": {"index": "a1", "title": "zero", "type": "frame"},
    "n1": {"text": "no index", "type": "text"},
    "quiet": {"index": "a0", "type": "connector"},
    "odd": "not an element"
  })"));
  EXPECT_EQ(surface(elements),
            "[Canvas text n1] no index\n\n[Canvas shape s1] one\n\n[Canvas frame s0] zero\n\n[Canvas  s2] two");
}

TEST(Surface, UnwrapsTheElementContainer) {
  const json inner = {{"e", {{"text", "x"}, {"type", "shape"}}}};
  struct Case {
    const char* name;
    json elements;
    const char* expected;
  };
  // Wrappers are removed repeatedly, and anything that is not an object in the end renders as the
  // empty string.
  const Case cases[] = {
      {"plain map", inner, "[Canvas shape e] x"},
      {"one wrapper", native(inner), "[Canvas shape e] x"},
      {"nested wrappers", native(native(inner)), "[Canvas shape e] x"},
      {"wrapper around a non-object", native("x"), ""},
      {"absent", nullptr, ""},
      {"not an object", json::array({inner}), ""},
      // Without "value" the marked object itself is the map: its entries are no elements.
      {"marker without value", json{{"type", "$gantrix:internal:native$"}}, ""},
      {"other type is not unwrapped", json{{"type", "other"}, {"value", inner}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(surface(c.elements), c.expected) << c.name;
}

TEST(CanvasElementLine, TakesTheFirstNonEmptyLabel) {
  struct Case {
    json element;
    std::optional<std::string> expected;
  };
  // Labels are tried as text, then title, then label; an empty text is skipped but a single space
  // counts and is kept, a rich-text delta has its inserts taken, and a missing label or a
  // non-object gives nullopt.
  const Case cases[] = {
      {{{"text", "t"}, {"title", "ti"}, {"label", "l"}, {"type", "shape"}}, "[Canvas shape e] t"},
      {{{"text", ""}, {"title", "ti"}, {"label", "l"}}, "[Canvas  e] ti"},
      {{{"label", "l"}, {"type", "connector"}}, "[Canvas connector e] l"},
      {{{"text", " "}, {"title", "ti"}}, "[Canvas  e]  "},
      {json::parse(R"({"text": {"delta": [{"insert": "rich"}]}, "type": "text"})"), "[Canvas text e] rich"},
      {{{"type", "shape"}}, std::nullopt},
      {json("text"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(canvas_element_line("e", c.element), c.expected) << c.element.dump();
}

TEST(Surface, RendersAsTheSurfaceBlocksPart) {
  // Elements are inserted as b, a, c but carry indexes a1, a2, a0, so the expected lines come out
  // in the order c, b, a after the title heading.
  const json blocks = testing::page_with(
      {"s"}, {{"s", testing::block("ostrel:surface",
                                   {{"prop:elements", native({{"b", {{"index", "a1"}, {"text", "second"}}},
                                                              {"a", {{"index", "a2"}, {"text", "third"}}},
                                                              {"c", {{"index", "a0"}, {"text", "first"}}}})}})}});
  const Result<RenderedDocument> rendered = render_blocks(blocks);
  ASSERT_TRUE(rendered.has_value());
  EXPECT_EQ(rendered->markdown, "# T\n\n[Canvas  c] first\n\n[Canvas  b] second\n\n[Canvas  a] third");
  EXPECT_TRUE(rendered->warnings.empty());
}

}  // namespace
}  // namespace ostrel::documents
