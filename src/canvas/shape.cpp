/*
 * Builds a shape element's property object from a node. Colours go through color_json with the
 * shape's default colour for each role, and the font size falls back to limits::kFontSizeDefault.
 * Other style keys are fixed values, and the geometry comes from write_xywh of the box.
 */
#include "canvas/shape.h"

#include "canvas/color_rules.h"
#include "params/limits.h"

namespace ostrel::canvas {
namespace {

// Rectangles and rounded rectangles share the "rect" shape type, and only the radius property
// tells them apart. Any other value also falls through to "rect".
const char* shape_type(Shape shape) {
  switch (shape) {
    case Shape::kEllipse:
      return "ellipse";
    case Shape::kDiamond:
      return "diamond";
    case Shape::kTriangle:
      return "triangle";
    case Shape::kRect:
    case Shape::kRoundedRect:
      break;
  }
  return "rect";
}

}  // namespace

nlohmann::json shape_props(const Node& node, const Box& box) {
  return nlohmann::json{
      {"color", color_json(node.text_color, kLabelColor)},
      {"fillColor", color_json(node.fill_color, kFillColor)},
      {"filled", true},
      {"fontFamily", "gantrix:surface:Inter"},
      {"fontSize", node.font_size.value_or(limits::kFontSizeDefault)},
      {"fontStyle", "normal"},
      {"fontWeight", "400"},
      {"maxWidth", false},
      {"padding", {10, 20}},
      // A rounded rectangle is a rectangle with a corner radius.
      {"radius", node.shape == Shape::kRoundedRect ? 0.1 : 0.0},
      {"rotate", 0},
      {"roughness", 1.4},
      {"shapeStyle", node.style == Style::kScribbled ? "Scribbled" : "General"},
      {"shapeType", shape_type(node.shape)},
      {"strokeColor", color_json(node.stroke_color, kLineColor)},
      {"strokeStyle", "solid"},
      {"strokeWidth", 2},
      {"text", node.text},
      {"textAlign", "center"},
      {"textHorizontalAlign", "center"},
      {"textResizing", 1},
      {"textVerticalAlign", "center"},
      {"type", "shape"},
      {"xywh", write_xywh(box)},
  };
}

}  // namespace ostrel::canvas
