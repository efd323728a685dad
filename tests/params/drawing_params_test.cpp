/*
 * Checks how the drawing parameter types decode from JSON: strokes, curves, frames, link targets,
 * links, and the pen and erase requests. Refusal tests run a table of DecodeCase rows through
 * decode_error, which yields "ok" or the decoder's error text, and compare that text exactly.
 * Success tests use decode_text and compare whole structs. Whole requests go through
 * decode_parameters by way of the local call_error helper. Inputs cover both the object form,
 * keyed by field names, and the array form, which gives the fields in declaration order.
 */
#include "params/drawing_params.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/decode_test_util.h"

namespace ostrel {
namespace {

using testing::DecodeCase;
using testing::decode_error;
using testing::decode_text;

// With several faults in one input, only one is reported. For example, {"color": 5, "lineWidth":
// null} names the color, and {"points": null} names points before the missing id. Missing required
// fields are reported only after the members that are present have decoded.
TEST(StrokeDecoding, RefusesFaultyStrokesWithTheFirstFailure) {
  // An unknown member is refused, and the message lists every accepted name in declaration order.
  // Color is untagged, so a number matches neither of its forms. Points are number lists, so a
  // string inside one fails as an f64. In the array form, a short or an overlong array is refused
  // with the message text given in each row.
  const DecodeCase cases[] = {
      {R"({"id": "s", "points": [], "lineWidth": null})", "invalid type: null, expected f64"},
      {R"({"id": "s", "points": [], "width": 2})",
       "unknown field `width`, expected one of `id`, `points`, `lineWidth`, `color`"},
      {R"({"points": null})", "invalid type: null, expected a sequence"},
      {R"({"points": []})", "missing field `id`"},
      {R"({"color": 5, "lineWidth": null})", "data did not match any variant of untagged enum Color"},
      {R"({"id": "s", "points": [[1, "2"]]})", R"(invalid type: string "2", expected f64)"},
      {R"(["s", [[0, 0]], 2, null])", "ok"},
      {R"(["s", [[0, 0]]])", "invalid length 3, expected struct Stroke with 4 elements"},
      {R"(["s", [[0, 0]], 2, null, 5])", "invalid length 5, expected fewer elements in array"},
      {R"("s")", R"(invalid type: string "s", expected struct Stroke)"},
  };
  // Streaming the input after the check makes a failing row identify itself in the test output.
  for (const auto& c : cases) EXPECT_EQ(decode_error<Stroke>(c.input), c.expected) << c.input;
}

// Only id and points are required. lineWidth and color fall back to the struct's defaults, and an
// explicit null color is the same as leaving it out.
TEST(StrokeDecoding, PointsKeepTheirShapeAndDefaultsApply) {
  EXPECT_EQ(decode_text<Stroke>(R"({"id": "s", "points": []})").value(), (Stroke{.id = "s"}));
  EXPECT_EQ(decode_text<Stroke>(R"({"id": "s", "points": [], "color": null})").value(), (Stroke{.id = "s"}));
  // A point may hold any count of numbers, here four, so stroke points keep their given shape.
  // Unlike the fixed-length pairs used elsewhere, they are not forced to length 2.
  EXPECT_EQ(decode_text<Stroke>(R"({"id": "s", "points": [[1, 2, 3, 4]], "lineWidth": 2, "color": "#000"})").value(),
            (Stroke{"s", {{1, 2, 3, 4}}, 2.0, Color{Color::Solid{"#000"}}}));
  // The array form must give all four fields, but null is accepted in the color slot and yields no
  // color.
  EXPECT_EQ(decode_text<Stroke>(R"(["s", [[0, 0]], 2, null])").value(), (Stroke{"s", {{0, 0}}, 2.0, std::nullopt}));
}

// Parses the argument text and decodes it as a whole request P. It returns "ok" on success,
// otherwise the error text. nlohmann::json::parse throws on malformed text, so callers pass only
// valid JSON.
template <class P>
std::string call_error(std::string_view arguments) {
  const auto decoded = decode_parameters<P>(nlohmann::json::parse(arguments));
  return decoded ? std::string("ok") : decoded.error();
}

// strokes is required even though it may be empty. A failure inside the second stroke is reported
// with that stroke's own message.
TEST(DrawPenDecoding, NeedsItsStrokesAndReportsTheFirstBadStroke) {
  // In the last row, documentId is named although workspaceId is declared first. nlohmann::json
  // keeps object keys sorted, and documentId sorts first among these keys.
  const DecodeCase cases[] = {
      {R"({"workspaceId": "w", "documentId": "d"})", "missing field `strokes`"},
      {R"({"workspaceId": "w", "documentId": "d", "strokes": []})", "ok"},
      {R"({"workspaceId": "w", "documentId": "d", "strokes": [{"id": "a", "points": []}, {"id": "b"}]})",
       "missing field `points`"},
      {R"({"documentId": 1, "strokes": 2, "workspaceId": 3})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error<DrawPen>(c.input), c.expected) << c.input;
}

// label must be a string when present, so a null label is refused. By contrast, strokeWidth
// accepts null, as DefaultsApply shows. source and target are fixed pairs, so a one-number source
// fails on length. The array form of Curve has nine slots, and the rows shown with two, three and
// six elements are all refused.
TEST(CurveDecoding, RefusesFaultyCurvesWithTheFirstFailure) {
  const DecodeCase cases[] = {
      {R"({"target": [0, 0]})", "missing field `id`"},
      {R"({"id": "c", "source": [0, 0], "target": [1, 1], "startArrow": "true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"id": "c", "source": [0, 0], "target": [1, 1], "label": null})", "invalid type: null, expected a string"},
      {R"({"id": "c", "source": [0], "target": [1, 1]})", "invalid length 1, expected an array of length 2"},
      {R"(["c", [0, 0], [1, 1], "", false, false, null, null, null])", "ok"},
      {R"(["c", [0, 0], [1, 1]])", "invalid length 6, expected struct Curve with 9 elements"},
      {R"(["c", [0, 0], [1, 1], "x", true, true])", "invalid length 6, expected struct Curve with 9 elements"},
      {R"(["c", [0, 0]])", "invalid length 2, expected struct Curve with 9 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Curve>(c.input), c.expected) << c.input;
}

// Apart from id, source and target, every field takes its default. The struct order used in the
// second check is: id, source, target, label, startArrow, endArrow, stroke, strokeWidth,
// labelColor.
TEST(CurveDecoding, DefaultsApply) {
  EXPECT_EQ(decode_text<Curve>(R"({"id": "c", "source": [0, 0], "target": [5, 5], "strokeWidth": null})").value(),
            (Curve{.id = "c", .source = {0, 0}, .target = {5, 5}}));
  // A colour given as a string becomes Color::Solid. An object with light and dark becomes
  // Color::Theme.
  EXPECT_EQ(decode_text<Curve>(R"({"id": "c", "source": [0, 0], "target": [5, 5], "label": "L", "endArrow": true,
                                   "stroke": "#111", "strokeWidth": 2, "labelColor": {"light": "#a", "dark": "#b"}})")
                .value(),
            (Curve{"c", {0, 0}, {5, 5}, "L", false, true, Color{Color::Solid{"#111"}}, 2.0,
                   Color{Color::Theme{"#a", "#b"}}}));
}

// presentationIndex is a u32, so 4294967295 (2^32 - 1) is the largest accepted value. One more, a
// negative value, or a fraction is refused. Out-of-range integers are reported as an invalid value
// and fractions as an invalid type. bounds must hold exactly four numbers.
TEST(FrameDecoding, RefusesFaultyFramesWithTheFirstFailure) {
  const DecodeCase cases[] = {
      {R"({"id": "f", "title": "F", "bounds": [1, 2, 3]})", "invalid length 3, expected an array of length 4"},
      {R"({"id": "f", "title": "F", "bounds": [0, 0, 1, 1], "presentationIndex": 4294967295})", "ok"},
      {R"({"id": "f", "title": "F", "bounds": [0, 0, 1, 1], "presentationIndex": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id": "f", "title": "F", "bounds": [0, 0, 1, 1], "presentationIndex": -1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id": "f", "title": "F", "bounds": [0, 0, 1, 1], "presentationIndex": 1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id": "f", "title": "F"})", "missing field `bounds`"},
      {R"(["f", "F", [0, 0, 1, 1], null, null])", "invalid length 5, expected struct Frame with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Frame>(c.input), c.expected) << c.input;
}

// childIds is optional: an empty list stays an empty vector, while leaving the field out or
// passing null both give std::nullopt. Code that reads child_ids can therefore tell "no children"
// from "not given".
TEST(FrameDecoding, EmptyChildListDiffersFromNone) {
  const Frame emptied = decode_text<Frame>(R"({"id": "f", "title": "F", "bounds": [0, 0, 1, 1], "childIds": []})").value();
  EXPECT_EQ(emptied.child_ids, std::vector<std::string>{});
  for (std::string_view input : {R"({"id": "f", "title": "F", "bounds": [0, 0, 1, 1]})",
                                 R"({"id": "f", "title": "F", "bounds": [0, 0, 1, 1], "childIds": null})"}) {
    EXPECT_EQ(decode_text<Frame>(input).value().child_ids, std::nullopt) << input;
  }
  // The full array form has six slots: id, title, bounds, childIds, color and presentationIndex.
  EXPECT_EQ(decode_text<Frame>(R"(["f", "F", [0, 0, 1, 1], ["a"], "#fff", 3])").value(),
            (Frame{"f", "F", {0, 0, 1, 1}, std::vector<std::string>{"a"}, Color{Color::Solid{"#fff"}}, 3u}));
}

// LinkTarget is tagged by kind, and the tag may come after the variant's own fields. Once the tag
// is known, only that variant's fields are accepted, and the unknown-field message lists just
// those. A non-string tag is refused before any other member is checked. In the array form, the
// first element is the tag and the rest are the variant's fields. Missing fields and extra
// elements are each refused with the message in each row.
TEST(LinkTargetDecoding, FollowsItsTagWithItsOwnTexts) {
  const DecodeCase cases[] = {
      {R"({"kind": "external", "url": "x"})", "ok"},
      {R"({"url": "x", "kind": "external"})", "ok"},
      {R"({"kind": "document", "documentId": "d1"})", "ok"},
      {R"({"url": "x"})", "missing field `kind`"},
      {R"({"kind": "web", "url": "x"})", "unknown variant `web`, expected `external` or `document`"},
      {R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": 1, "zzz": 2})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": "external"})", "missing field `url`"},
      {R"({"kind": "document"})", "missing field `documentId`"},
      {R"({"kind": "document", "url": "x"})", "unknown field `url`, expected `documentId`"},
      {R"({"kind": "external", "url": "x", "title": "t"})", "unknown field `title`, expected `url`"},
      {R"({"kind": "external", "url": 5})", "invalid type: integer `5`, expected a string"},
      {R"("external")", R"(invalid type: string "external", expected internally tagged enum LinkTarget)"},
      {"null", "invalid type: null, expected internally tagged enum LinkTarget"},
      {R"(["external", "x"])", "ok"},
      {"[]", "missing field `kind`"},
      {R"([3])", "invalid type: integer `3`, expected variant identifier"},
      {R"(["web", "x"])", "unknown variant `web`, expected `external` or `document`"},
      {R"(["external"])", "invalid length 0, expected struct variant LinkTarget::External with 1 element"},
      {R"(["document"])", "invalid length 0, expected struct variant LinkTarget::Document with 1 element"},
      {R"(["document", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["document", 5, "b"])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<LinkTarget>(c.input), c.expected) << c.input;
}

// The object form and the array form of a target decode to the same variant types.
TEST(LinkTargetDecoding, GivesTheNamedVariant) {
  EXPECT_EQ(decode_text<LinkTarget>(R"({"url": "https://a", "kind": "external"})").value(),
            (LinkTarget{LinkTarget::External{"https://a"}}));
  EXPECT_EQ(decode_text<LinkTarget>(R"(["document", "d1"])").value(), (LinkTarget{LinkTarget::Document{"d1"}}));
}

// title and description are strings with defaults, so an explicit null is refused rather than
// taken as empty. size is the only trailing field that accepts null in the six-slot array form.
TEST(LinkDecoding, RefusesFaultyLinksAndDefaultsItsTexts) {
  const DecodeCase cases[] = {
      {R"({"id": "l", "target": {"kind": "external", "url": "u"}, "title": null, "position": [0, 0]})",
       "invalid type: null, expected a string"},
      {R"({"id": "l"})", "missing field `target`"},
      {R"({"id": "l", "position": [0, 0], "target": {"kind": "external", "url": "u"}, "url": "u"})",
       "unknown field `url`, expected one of `id`, `target`, `title`, `description`, `position`, `size`"},
      {R"(["l", ["document", "d1"], "T", "D", [0, 0], null])", "ok"},
      {R"(["l", ["document", "d1"]])", "invalid length 4, expected struct Link with 6 elements"},
      {R"(["l", ["document", "d1"], "T"])", "invalid length 4, expected struct Link with 6 elements"},
      {R"(["l", ["document", "d1"], "T", "D", [0, 0]])", "invalid length 5, expected struct Link with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Link>(c.input), c.expected) << c.input;
  // A target given in its array form still decodes when nested inside the object form of a Link.
  // position [1, 2] is carried into the struct unchanged.
  EXPECT_EQ(decode_text<Link>(R"({"id": "l", "target": ["external", "u"], "position": [1, 2]})").value(),
            (Link{.id = "l", .target = LinkTarget{LinkTarget::External{"u"}}, .position = {1, 2}}));
}

// radius must be a number, so null is refused. Each path element is a fixed pair, so a
// three-number point fails on length. strokes belongs to DrawPen, so here it is refused as an
// unknown field.
TEST(EraseCanvasDecoding, RefusesFaultyRequests) {
  const DecodeCase cases[] = {
      {R"({"workspaceId": "w", "documentId": "d", "radius": null})", "invalid type: null, expected f64"},
      {R"({"workspaceId": "w", "documentId": "d", "confirm": "true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"workspaceId": "w", "documentId": "d", "path": [[1, 2, 3]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"workspaceId": "w", "documentId": "d", "strokes": []})",
       "unknown field `strokes`, expected one of `workspaceId`, `documentId`, `strokeIds`, `path`, `radius`, `confirm`"},
      {R"({"workspaceId": "w"})", "missing field `documentId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error<EraseCanvas>(c.input), c.expected) << c.input;
}

// Without optional members, radius defaults to 8.0 and confirm to false. This matches the struct's
// own default member values, which the designated-initializer comparison relies on.
TEST(EraseCanvasDecoding, DefaultsApply) {
  const auto erase =
      decode_parameters<EraseCanvas>(nlohmann::json::parse(R"({"workspaceId": "w", "documentId": "d"})")).value();
  EXPECT_EQ(erase, (EraseCanvas{.workspace_id = "w", .document_id = "d"}));
  EXPECT_EQ(erase.radius, 8.0);
  EXPECT_FALSE(erase.confirm);
  // Path points are pairs, and an integer given as a coordinate decodes as a double.
  EXPECT_EQ(decode_parameters<EraseCanvas>(nlohmann::json::parse(R"({"workspaceId": "w", "documentId": "d",
                "strokeIds": ["a"], "path": [[0, 0], [1, 1.5]], "radius": 2, "confirm": true})"))
                .value(),
            (EraseCanvas{"w", "d", {"a"}, {{0, 0}, {1, 1.5}}, 2.0, true}));
}

}  // namespace
}  // namespace ostrel
