/*
 * Tests shape_props and edge_props, which turn a diagram Node or Edge, together with layout boxes,
 * into the JSON property maps of a canvas shape and a connector. The default tests pin the whole
 * written JSON text, including key order and number forms such as "20.0" against "16". The other
 * tests vary one option at a time: shape kind, style, colours, font size, box text, the choice of
 * connector ends, routing and endpoint styles.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/connector.h"
#include "canvas/shape.h"
#include "support/json_writer.h"

namespace ostrel::canvas {
namespace {

using nlohmann::json;

TEST(ShapeProps, NodeWithOnlyIdAndTextGetsEveryDefault) {
  // Box fields are x, y, width and height in that order, as the xywh text
  // "[100.0,100.0,260.0,120.0]" shows.
  const json props = shape_props(Node{.id = "n1", .text = "Start"}, Box{100, 100, 260, 120});
  EXPECT_EQ(write_json(props),
            R"({"color":{"dark":"#e2e8f0","light":"#172554"},"fillColor":{"dark":"#1e293b","light":"#eef2ff"},)"
            R"("filled":true,"fontFamily":"gantrix:surface:Inter","fontSize":20.0,"fontStyle":"normal",)"
            R"("fontWeight":"400","maxWidth":false,"padding":[10,20],"radius":0.1,"rotate":0,"roughness":1.4,)"
            R"("shapeStyle":"General","shapeType":"rect","strokeColor":{"dark":"#94a3b8","light":"#475569"},)"
            R"("strokeStyle":"solid","strokeWidth":2,"text":"Start","textAlign":"center",)"
            R"("textHorizontalAlign":"center","textResizing":1,"textVerticalAlign":"center","type":"shape",)"
            R"("xywh":"[100.0,100.0,260.0,120.0]"})");
  // Besides the count, fontSize and radius must stay floating point so that they write as "20.0"
  // and "0.1", while rotate writes as "0".
  EXPECT_EQ(props.size(), 24u);
  EXPECT_TRUE(props["fontSize"].is_number_float());
  EXPECT_TRUE(props["radius"].is_number_float());
  EXPECT_TRUE(props["rotate"].is_number_integer());
}

TEST(ShapeProps, ShapeKindsStylesColoursAndFontSize) {
  struct Case {
    Shape shape;
    const char* type;
    double radius;
  };
  // Only the rounded rectangle gets radius 0.1; it shares shapeType "rect" with the plain
  // rectangle.
  for (const Case& c : {Case{Shape::kRect, "rect", 0.0}, Case{Shape::kRoundedRect, "rect", 0.1},
                        Case{Shape::kEllipse, "ellipse", 0.0}, Case{Shape::kDiamond, "diamond", 0.0},
                        Case{Shape::kTriangle, "triangle", 0.0}}) {
    const json props = shape_props(Node{.id = "n", .text = "", .shape = c.shape}, Box{0, 0, 1, 1});
    EXPECT_EQ(props["shapeType"], c.type);
    EXPECT_EQ(props["radius"].get<double>(), c.radius);
    EXPECT_TRUE(props["radius"].is_number_float());
    EXPECT_EQ(props["text"], "");
  }
  const Node styled{.id = "n",
                    .text = "x",
                    .shape = Shape::kEllipse,
                    .style = Style::kScribbled,
                    .fill_color = Color{Color::Solid{"#FF0000"}},
                    .text_color = Color{Color::Theme{"#000", "#fff"}},
                    .font_size = 24};
  // The box exercises the xywh text: -0.0 keeps its sign, 1e16 is written "1e+16" and 2.5e-7 stays
  // "2.5e-7".
  const json props = shape_props(styled, Box{0.5, -0.0, 1e16, 2.5e-7});
  EXPECT_EQ(props["shapeStyle"], "Scribbled");
  // A solid colour is written as a plain string. A theme colour becomes an object whose first
  // Theme value is "light", so here "#000" is light and "#fff" is dark.
  EXPECT_EQ(props["fillColor"], "#FF0000");
  EXPECT_EQ(props["color"], (json{{"dark", "#fff"}, {"light", "#000"}}));
  // An integer font size of 24 is still written as floating point.
  EXPECT_EQ(write_json(props["fontSize"]), "24.0");
  EXPECT_EQ(props["xywh"], "[0.5,-0.0,1e+16,2.5e-7]");
}

TEST(EdgeProps, EdgeWithOnlyIdsGetsEveryDefault) {
  const json props =
      edge_props(Edge{.id = "e", .source = "a", .target = "b"}, Box{100, 100, 260, 120}, Box{100, 320, 260, 120});
  // Here the label fontSize is written as integer 16, unlike the shape's 20.0, and mode 1 is the
  // default routing.
  EXPECT_EQ(write_json(props),
            R"({"frontEndpointStyle":"None","labelConstraints":{"hasMaxWidth":true,"maxWidth":280},)"
            R"("labelDisplay":true,"labelOffset":{"anchor":"center","distance":0.5},)"
            R"("labelStyle":{"color":{"dark":"#e2e8f0","light":"#172554"},"fontFamily":"gantrix:surface:Inter",)"
            R"("fontSize":16,"fontStyle":"normal","fontWeight":"400","textAlign":"center"},"mode":1,)"
            R"("rearEndpointStyle":"Arrow","rough":false,"roughness":1.4,)"
            R"("source":{"id":"a","position":[0.5,1.0]},"stroke":{"dark":"#94a3b8","light":"#475569"},)"
            R"("strokeStyle":"solid","strokeWidth":2,"target":{"id":"b","position":[0.5,0.0]},"text":"",)"
            R"("type":"connector"})");
}

TEST(EdgeProps, EndsFaceEachOtherUnlessAnchored) {
  const Box source{100, 100, 260, 120};
  struct Case {
    const char* name;
    Box target;
    std::optional<Anchor> source_anchor;
    const char* source_position;
    const char* target_position;
  };
  // Positions are fractions of the box, so [0.5,1.0] is the bottom middle. For "diagonal above"
  // the centres differ by dx 200 and dy -200; on that tie the vertical sides are chosen. A zero
  // offset ("same centre") reads as below. An anchored end overrides only its own side.
  const Case cases[] = {
      {"below", {100, 320, 260, 120}, std::nullopt, "[0.5,1.0]", "[0.5,0.0]"},
      {"right", {460, 100, 260, 120}, std::nullopt, "[1.0,0.5]", "[0.0,0.5]"},
      {"left", {-300, 100, 260, 120}, std::nullopt, "[0.0,0.5]", "[1.0,0.5]"},
      {"diagonal above", {300, -100, 260, 120}, std::nullopt, "[0.5,0.0]", "[0.5,1.0]"},
      {"same centre", source, std::nullopt, "[0.5,1.0]", "[0.5,0.0]"},
      {"anchored left, below", {100, 320, 260, 120}, Anchor::kLeft, "[0.0,0.5]", "[0.5,0.0]"},
  };
  for (const Case& c : cases) {
    const json props = edge_props(Edge{.id = "e", .source = "a", .target = "b", .source_anchor = c.source_anchor},
                                  source, c.target);
    EXPECT_EQ(write_json(props["source"]["position"]), c.source_position) << c.name;
    EXPECT_EQ(write_json(props["target"]["position"]), c.target_position) << c.name;
  }
  const json pinned = edge_props(Edge{.id = "e", .source = "a", .target = "b", .target_anchor = Anchor::kRight},
                                 source, Box{100, 320, 260, 120});
  EXPECT_EQ(write_json(pinned["target"]["position"]), "[1.0,0.5]");
}

TEST(EdgeProps, RoutingEndpointsAndStroke) {
  const Box box{0, 0, 10, 10};
  // Curve routing gives mode 2 and straight gives 0, against the default 1; ids are not needed for
  // this.
  EXPECT_EQ(edge_props(Edge{.routing = Routing::kCurve}, box, box)["mode"], 2);
  EXPECT_EQ(edge_props(Edge{.routing = Routing::kStraight}, box, box)["mode"], 0);
  const json props = edge_props(Edge{.text = "yes",
                                     .start_endpoint = Endpoint::kTriangle,
                                     .end_endpoint = Endpoint::kNone,
                                     .stroke_color = Color{Color::Solid{"#123"}}},
                                box, box);
  // The start endpoint maps to the front style and the end endpoint to the rear one.
  EXPECT_EQ(props["frontEndpointStyle"], "Triangle");
  EXPECT_EQ(props["rearEndpointStyle"], "None");
  EXPECT_EQ(props["stroke"], "#123");
  EXPECT_EQ(props["text"], "yes");
  // Each remaining endpoint kind is written under its own name on the rear end.
  for (const auto& [endpoint, name] : {std::pair{Endpoint::kArrow, "Arrow"}, std::pair{Endpoint::kCircle, "Circle"},
                                       std::pair{Endpoint::kDiamond, "Diamond"}}) {
    EXPECT_EQ(edge_props(Edge{.end_endpoint = endpoint}, box, box)["rearEndpointStyle"], name);
  }
}

}  // namespace
}  // namespace ostrel::canvas
