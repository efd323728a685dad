/*
 * Tests how the canvas parameter types decode from JSON and write back: colors, nodes, edges, the
 * enumerations, and the CreateDiagram and EditCanvas requests. Error cases are tables of input
 * text and the exact message expected, checked through decode_error for single values and
 * call_error for whole requests, with "ok" meaning the input decodes. Decoding stops at the first
 * failure, so each row shows which fault is reported when several are present. The success tests
 * pin the defaults filled in for absent or null fields.
 */
#include "params/canvas_params.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/decode_test_util.h"
#include "support/json_writer.h"

namespace ostrel {
namespace {

using testing::DecodeCase;
using testing::decode_error;
using testing::decode_text;

// Every Color failure gives this same text, whatever part of the input was wrong.
constexpr std::string_view kColorText = "data did not match any variant of untagged enum Color";

// Any JSON string, even an empty one, becomes Solid without its content being checked. An object
// becomes Theme once it has string light and dark keys, and other keys such as mode or the
// capitalized Light are ignored.
TEST(ColorDecoding, TakesAnyStringOrALightDarkObject) {
  EXPECT_EQ(decode_text<Color>(R"("#ff0000")").value(), (Color{Color::Solid{"#ff0000"}}));
  EXPECT_EQ(decode_text<Color>(R"("red")").value(), (Color{Color::Solid{"red"}}));
  EXPECT_EQ(decode_text<Color>(R"("")").value(), (Color{Color::Solid{""}}));
  EXPECT_EQ(decode_text<Color>(R"({"light": "#ffffff", "dark": "#000000"})").value(),
            (Color{Color::Theme{"#ffffff", "#000000"}}));
  EXPECT_EQ(decode_text<Color>(R"({"light": "#ffffff", "dark": "#000000", "mode": 3, "Light": 1})").value(),
            (Color{Color::Theme{"#ffffff", "#000000"}}));
}

// Keys are case sensitive, so an object with Light but no light fails. A missing or non-string
// dark, arrays, numbers, booleans, null and an empty object fail too.
TEST(ColorDecoding, EverythingElseGetsTheOneColorText) {
  for (std::string_view input : {R"({"light": "#ffffff"})", R"({"light": "#ffffff", "dark": 0})",
                                 R"(["#ffffff", "#000000"])", "16711680", "true", "{}", "null",
                                 R"({"Light": "#ffffff", "dark": "#000000"})"}) {
    EXPECT_EQ(decode_error<Color>(input), kColorText) << input;
  }
}

// Theme writes back as an object with dark before light, and Solid as a bare string. The third
// check shows that keys unknown to Color are dropped on a round trip.
TEST(ColorSerialize, GivesTheStoredForm) {
  EXPECT_EQ(write_json(Color{Color::Theme{"#ffffff", "#000000"}}.serialize()),
            R"({"dark":"#000000","light":"#ffffff"})");
  EXPECT_EQ(write_json(Color{Color::Solid{"#FF0000"}}.serialize()), R"("#FF0000")");
  EXPECT_EQ(write_json(decode_text<Color>(R"({"dark": "#1", "light": "#2", "extra": [1]})")->serialize()),
            R"({"dark":"#1","light":"#2"})");
}

// Failures are reported in input order: with shape before text, the bad shape wins over the wrong
// text type. A bad fillColor is reported before the missing text, so missing required fields are
// noticed only after the fields present. When both id and text are missing, id is named. A
// fontSize of 200 passes, so decoding sets no range. A Node may also be a positional array of
// exactly ten values; shorter and longer arrays fail with the length texts listed here.
TEST(NodeDecoding, RefusesFaultyNodesWithTheFirstFailure) {
  const DecodeCase cases[] = {
      {R"({"id": "a"})", "missing field `text`"},
      {R"({})", "missing field `id`"},
      {R"({"id": "a", "text": "A", "shape": "Rect"})",
       "unknown variant `Rect`, expected one of `rect`, `roundedRect`, `ellipse`, `diamond`, `triangle`"},
      {R"({"id": "a", "text": "A", "style": "sketch"})", "unknown variant `sketch`, expected `general` or `scribbled`"},
      {R"({"id": "a", "shape": "bad", "text": 5})",
       "unknown variant `bad`, expected one of `rect`, `roundedRect`, `ellipse`, `diamond`, `triangle`"},
      {R"({"id": "a", "fillColor": 5})", kColorText},
      {R"({"id": "a", "text": "A", "label": "x"})",
       "unknown field `label`, expected one of `id`, `text`, `shape`, `position`, `size`, `style`, `fillColor`, "
       "`strokeColor`, `textColor`, `fontSize`"},
      {R"({"id": "a", "text": "A", "fontSize": "20"})", R"(invalid type: string "20", expected f64)"},
      {R"({"id": "a", "text": "A", "fontSize": 200})", "ok"},
      {R"({"id": "a", "text": "A", "shape": null})", "invalid type: null, expected string or map"},
      {R"({"id": "a", "text": "A", "position": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"("a")", R"(invalid type: string "a", expected struct Node)"},
      {"5", "invalid type: integer `5`, expected struct Node"},
      {R"(["a", "A", "rect", null, null, "general", null, null, null, null])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct Node with 10 elements"},
      {R"(["a", "A"])", "invalid length 3, expected struct Node with 10 elements"},
      {R"(["a", "A", "rect", null, null, "general", null, null, null, null, 1])",
       "invalid length 11, expected fewer elements in array"},
      {R"(["a", "A", null, null, null, "general", null, null, null, null])",
       "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Node>(c.input), c.expected) << c.input;
}

// An absent optional and an explicit null give the same Node, and shape and style default to
// roundedRect and general. Shape also takes the one-key object form, pairs come from two-number
// arrays, and the integer 12 decodes as the double 12.0.
TEST(NodeDecoding, AbsentAndNullOptionalsAreAlikeAndDefaultsApply) {
  const Node plain = decode_text<Node>(R"({"id": "a", "text": "A"})").value();
  EXPECT_EQ(plain, (Node{.id = "a", .text = "A"}));
  EXPECT_EQ(plain.shape, Shape::kRoundedRect);
  EXPECT_EQ(plain.style, Style::kGeneral);
  EXPECT_EQ(decode_text<Node>(R"({"id": "a", "text": "A", "position": null, "fillColor": null})").value(), plain);
  const Node full = decode_text<Node>(
                        R"({"id": "a", "text": "A", "shape": {"ellipse": null}, "position": [1, 2], "size": [3, 4.5],
                            "style": "scribbled", "fillColor": "#fff", "strokeColor": {"light": "#1", "dark": "#2"},
                            "textColor": "#000", "fontSize": 12})")
                        .value();
  // Positional Node construction follows the field order of the unknown-field message: id, text,
  // shape, position, size, style, fillColor, strokeColor, textColor, fontSize.
  EXPECT_EQ(full, (Node{"a", "A", Shape::kEllipse, Pair{1, 2}, Pair{3, 4.5}, Style::kScribbled,
                        Color{Color::Solid{"#fff"}}, Color{Color::Theme{"#1", "#2"}}, Color{Color::Solid{"#000"}},
                        12.0}));
}

// startEndpoint is not optional, so null is refused, and text refuses null with its own message.
// Enum names are case sensitive, as the capitalized Orthogonal row shows.
TEST(EdgeDecoding, RefusesFaultyEdgesWithTheFirstFailure) {
  const DecodeCase cases[] = {
      {R"({"id": "e", "target": "b"})", "missing field `source`"},
      {R"({"id": "e", "source": "a", "target": "b", "startEndpoint": null})",
       "invalid type: null, expected string or map"},
      {R"({"id": "e", "source": "a", "target": "b", "text": null})", "invalid type: null, expected a string"},
      {R"({"id": "e", "source": "a", "target": "b", "routing": "Orthogonal"})",
       "unknown variant `Orthogonal`, expected one of `straight`, `orthogonal`, `curve`"},
      {R"({"id": "e", "source": "a", "target": "b", "sourceAnchor": "middle"})",
       "unknown variant `middle`, expected one of `top`, `right`, `bottom`, `left`"},
      {R"({"id": "e", "source": "a", "target": "b", "endEndpoint": "square"})",
       "unknown variant `square`, expected one of `none`, `arrow`, `circle`, `diamond`, `triangle`"},
      {R"({"id": "e", "source": "a", "target": "b", "from": "a"})",
       "unknown field `from`, expected one of `id`, `source`, `target`, `text`, `routing`, `sourceAnchor`, "
       "`targetAnchor`, `startEndpoint`, `endEndpoint`, `strokeColor`"},
      {R"(["e", "a", "b"])", "invalid length 5, expected struct Edge with 10 elements"},
      {R"(["e", "a", "b", "", "curve", null, null])", "invalid length 8, expected struct Edge with 10 elements"},
      {R"(["e", "a", "b", "", "curve", "top", null, "arrow", null, "#000"])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Edge>(c.input), c.expected) << c.input;
}

// Routing defaults to orthogonal and startEndpoint to none, but a null or absent endEndpoint stays
// nullopt rather than taking a default. The second decode shows an anchor given in the one-key
// object form.
TEST(EdgeDecoding, DefaultsApplyAndAnAbsentEndEndpointStaysAbsent) {
  const Edge edge = decode_text<Edge>(R"({"id": "e", "source": "a", "target": "b", "endEndpoint": null})").value();
  EXPECT_EQ(edge, (Edge{.id = "e", .source = "a", .target = "b"}));
  EXPECT_EQ(edge.text, "");
  EXPECT_EQ(edge.routing, Routing::kOrthogonal);
  EXPECT_EQ(edge.start_endpoint, Endpoint::kNone);
  EXPECT_EQ(edge.end_endpoint, std::nullopt);
  EXPECT_EQ(decode_text<Edge>(R"({"id": "e", "source": "a", "target": "b", "sourceAnchor": {"left": null},
                                  "endEndpoint": "circle"})")
                .value(),
            (Edge{.id = "e", .source = "a", .target = "b", .source_anchor = Anchor::kLeft,
                  .end_endpoint = Endpoint::kCircle}));
}

// value_json writes every Node field, with nulls for empty optionals and the default shape and
// style as their wire names. Keys come out in alphabetical order.
TEST(EnumerationNames, FollowDeclaredOrder) {
  EXPECT_EQ(wire_name(Shape::kRoundedRect), "roundedRect");
  EXPECT_EQ(wire_name(Routing::kCurve), "curve");
  EXPECT_EQ(wire_name(Endpoint::kTriangle), "triangle");
  EXPECT_EQ(wire_name(Direction::kLeftToRight), "LR");
  EXPECT_EQ(write_json(value_json(Node{.id = "a", .text = "A"})),
            R"({"fillColor":null,"fontSize":null,"id":"a","position":null,"shape":"roundedRect","size":null,)"
            R"("strokeColor":null,"style":"general","text":"A","textColor":null})");
}

// Decodes through decode_parameters, the request entry point, rather than decode_value, and
// returns "ok" or the error text. nlohmann::json::parse throws on malformed text, so every input
// here must be well-formed JSON.
template <class P>
std::string call_error(std::string_view arguments) {
  const auto decoded = decode_parameters<P>(nlohmann::json::parse(arguments));
  return decoded ? std::string("ok") : decoded.error();
}

// workspaceId is named first when everything is missing. nodes is required, while edges and
// direction may be absent but not null. A bad shape in the third node surfaces as the node's own
// message, with no index added, and deleteIds is not a field of this request.
TEST(CreateDiagramDecoding, RefusesFaultyRequests) {
  const DecodeCase cases[] = {
      {"{}", "missing field `workspaceId`"},
      {R"({"workspaceId": "w", "title": "t"})", "missing field `nodes`"},
      {R"({"workspaceId": "w", "title": "t", "nodes": [], "direction": "lr"})",
       "unknown variant `lr`, expected `TB` or `LR`"},
      {R"({"workspaceId": "w", "title": "t", "nodes": [], "direction": null})",
       "invalid type: null, expected string or map"},
      {R"({"workspaceId": "w", "title": "t", "nodes": [], "edges": null})", "invalid type: null, expected a sequence"},
      {R"({"workspaceId": "w", "title": "t", "nodes": [], "deleteIds": []})",
       "unknown field `deleteIds`, expected one of `workspaceId`, `title`, `documentId`, `nodes`, `edges`, "
       "`direction`"},
      {R"({"workspaceId": "w", "title": "t", "nodes": [{"id": "a", "text": "A"}, {"id": "b", "text": "B"},
                                                         {"id": "c", "text": "C", "shape": "hexagon"}]})",
       "unknown variant `hexagon`, expected one of `rect`, `roundedRect`, `ellipse`, `diamond`, `triangle`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error<CreateDiagram>(c.input), c.expected) << c.input;
}

// A null documentId equals an absent one, and direction defaults to TB but also accepts the
// one-key object form. One nodes list may mix object and array forms.
TEST(CreateDiagramDecoding, DefaultsAndNullDocumentId) {
  const auto decode = [](std::string_view text) {
    return decode_parameters<CreateDiagram>(nlohmann::json::parse(text)).value();
  };
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "t", "nodes": [], "documentId": null})"),
            (CreateDiagram{.workspace_id = "w", .title = "t"}));
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "t", "nodes": []})").direction, Direction::kTopToBottom);
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "t", "nodes": [], "direction": {"LR": null}})").direction,
            Direction::kLeftToRight);
  const CreateDiagram diagram = decode(R"({"workspaceId": "w", "title": "t", "documentId": "d",
      "nodes": [{"id": "a", "text": "A"}, ["b", "B", "rect", [0, 0], null, "general", null, null, null, null]],
      "edges": [{"id": "e", "source": "a", "target": "b"}]})");
  ASSERT_EQ(diagram.nodes.size(), 2u);
  EXPECT_EQ(diagram.nodes[1].shape, Shape::kRect);
  EXPECT_EQ(diagram.nodes[1].position, (Pair{0, 0}));
  EXPECT_EQ(diagram.edges, (std::vector<Edge>{{.id = "e", .source = "a", .target = "b"}}));
  EXPECT_EQ(diagram.document_id, "d");
}

// confirmDelete must be a JSON boolean, not the string "true". Link targets choose their variant
// by the kind key, and media kind has its own closed set of names.
TEST(EditCanvasDecoding, RefusesFaultyRequests) {
  const DecodeCase cases[] = {
      {"{}", "missing field `workspaceId`"},
      {R"({"workspaceId": "w"})", "missing field `documentId`"},
      {R"({"workspaceId": "w", "documentId": "d", "confirmDelete": "true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"workspaceId": "w", "documentId": "d", "strokes": null})", "invalid type: null, expected a sequence"},
      {R"({"workspaceId": "w", "documentId": "d", "title": "x"})",
       "unknown field `title`, expected one of `workspaceId`, `documentId`, `nodes`, `edges`, `strokes`, `curves`, "
       "`frames`, `links`, `media`, `deleteIds`, `confirmDelete`"},
      {R"({"workspaceId": "w", "documentId": "d", "links": [{"id": "l", "target": {"kind": "web"}, "position": [0, 0]}]})",
       "unknown variant `web`, expected `external` or `document`"},
      {R"({"workspaceId": "w", "documentId": "d", "media": [{"id": "m", "filePath": "f", "position": [0, 0], "kind": "png"}]})",
       "unknown variant `png`, expected one of `auto`, `image`, `attachment`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error<EditCanvas>(c.input), c.expected) << c.input;
}

// Every absent list decodes as empty, and confirm_delete stays false even when deleteIds is given,
// so a deletion list alone does not set it.
TEST(EditCanvasDecoding, AbsentListsAreEmptyAndDeletionIsNotConfirmed) {
  const auto edit =
      decode_parameters<EditCanvas>(nlohmann::json::parse(R"({"workspaceId": "w", "documentId": "d"})")).value();
  EXPECT_EQ(edit, (EditCanvas{.workspace_id = "w", .document_id = "d"}));
  EXPECT_TRUE(edit.nodes.empty() && edit.edges.empty() && edit.strokes.empty() && edit.curves.empty() &&
              edit.frames.empty() && edit.links.empty() && edit.media.empty() && edit.delete_ids.empty());
  EXPECT_FALSE(edit.confirm_delete);
  const auto deleting = decode_parameters<EditCanvas>(
                            nlohmann::json::parse(R"({"workspaceId": "w", "documentId": "d", "deleteIds": ["x"]})"))
                            .value();
  EXPECT_EQ(deleting.delete_ids, std::vector<std::string>{"x"});
  EXPECT_FALSE(deleting.confirm_delete);
}

// A stroke point may have two or three numbers, line_width defaults to 4.0 when absent, and media
// kind defaults to auto.
TEST(EditCanvasDecoding, CarriesEveryKindOfObject) {
  const auto edit = decode_parameters<EditCanvas>(nlohmann::json::parse(R"({
      "workspaceId": "w", "documentId": "d",
      "nodes": [{"id": "n", "text": "N", "position": [1, 2]}],
      "edges": [{"id": "e", "source": "n", "target": "m"}],
      "strokes": [{"id": "s", "points": [[0, 0, 0.5], [1, 1]]}],
      "curves": [{"id": "c", "source": [0, 0], "target": [5, 5]}],
      "frames": [{"id": "f", "title": "F", "bounds": [0, 0, 10, 10], "childIds": []}],
      "links": [{"id": "l", "target": {"kind": "document", "documentId": "d2"}, "position": [3, 3]}],
      "media": [{"id": "m", "filePath": "a.png", "position": [4, 4]}],
      "deleteIds": ["old"], "confirmDelete": true})"))
                        .value();
  EXPECT_EQ(edit.nodes.size(), 1u);
  EXPECT_EQ(edit.edges.size(), 1u);
  EXPECT_EQ(edit.strokes.at(0).line_width, 4.0);
  EXPECT_EQ(edit.curves.at(0).target, (Pair{5, 5}));
  EXPECT_EQ(edit.frames.at(0).child_ids, std::vector<std::string>{});
  EXPECT_EQ(edit.links.at(0).target, (LinkTarget{LinkTarget::Document{"d2"}}));
  EXPECT_EQ(edit.media.at(0).kind, Kind::kAuto);
  EXPECT_TRUE(edit.confirm_delete);
}

}  // namespace
}  // namespace ostrel
