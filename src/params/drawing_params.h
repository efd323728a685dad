// The inputs of the pen, curve, frame, link and eraser features: Stroke and DrawPen
// (ostrel_draw_pen), Curve, Frame, Link with its tagged LinkTarget, and EraseCanvas
// (ostrel_erase_canvas).

#ifndef OSTREL_PARAMS_DRAWING_PARAMS_H_
#define OSTREL_PARAMS_DRAWING_PARAMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "params/color.h"
#include "params/wire_format.h"

namespace ostrel {

// One pen stroke: absolute canvas points, each [x, y] or [x, y, pressure] as given.
struct Stroke {
  // Required on the wire under the key "id".
  std::string id{};
  // Each inner vector is one point. The type does not fix its length, so the schema gives only an
  // array of number arrays, with no item count.
  std::vector<std::vector<double>> points{};
  // Published as "default": 4.0 in the schema. Because it is not a required field, it stays out of
  // "required".
  double line_width = 4.0;
  // An optional field: the schema leaves it out of "required" and also accepts null.
  std::optional<Color> color{};

  // Compares every member in declaration order. An absent color differs from any color that is
  // present.
  bool operator==(const Stroke&) const = default;
};

template <>
struct WireFormat<Stroke> {
  // The identity string is the key SchemaContext uses to share one "$defs" entry. "Stroke" is the
  // definition name, or "Stroke2" and so on when that name is taken.
  static constexpr auto type =
      record<Stroke>("Stroke", "ostrel_local_mcp::drawing::Stroke", required_field(&Stroke::id, "id"),
                     required_field(&Stroke::points, "points",
                                    "Absolute canvas [x,y] or [x,y,pressure] points. Pressure must be 0..1."),
                     published_default_field(&Stroke::line_width, "lineWidth"),
                     optional_field(&Stroke::color, "color"));
};

// The parameters of ostrel_draw_pen.
struct DrawPen {
  std::string workspace_id{};
  std::string document_id{};
  std::vector<Stroke> strokes{};

  bool operator==(const DrawPen&) const = default;
};

template <>
struct WireFormat<DrawPen> {
  // All three fields are required. object_schema adds required names in field order, so "required"
  // is ["workspaceId","documentId","strokes"].
  static constexpr auto type = record<DrawPen>(
      "DrawPen", "ostrel_local_mcp::drawing::DrawPen", required_field(&DrawPen::workspace_id, "workspaceId"),
      required_field(&DrawPen::document_id, "documentId"), required_field(&DrawPen::strokes, "strokes"));
};

// A free-floating curve between two absolute points, bound to no shape.
struct Curve {
  std::string id{};
  Pair source{};
  Pair target{};
  // The label defaults to the empty string, and the two arrows default to false; all three are
  // published as schema defaults.
  std::string label{};
  bool start_arrow = false;
  bool end_arrow = false;
  std::optional<Color> stroke{};
  // An absent width leaves the choice to the code that uses the curve; these params set no number
  // for it.
  std::optional<double> stroke_width{};
  std::optional<Color> label_color{};

  bool operator==(const Curve&) const = default;
};

template <>
struct WireFormat<Curve> {
  static constexpr auto type = record<Curve>(
      "Curve", "ostrel_local_mcp::drawing::Curve", required_field(&Curve::id, "id"),
      required_field(&Curve::source, "source",
                     "Absolute, unbound endpoints. Ostrel computes the editable native curve."),
      required_field(&Curve::target, "target"), published_default_field(&Curve::label, "label"),
      published_default_field(&Curve::start_arrow, "startArrow"),
      published_default_field(&Curve::end_arrow, "endArrow"), optional_field(&Curve::stroke, "stroke"),
      optional_field(&Curve::stroke_width, "strokeWidth"), optional_field(&Curve::label_color, "labelColor"));
};

// A titled frame box. No child ids leaves the membership as it is; an empty list
// empties the frame.
struct Frame {
  std::string id{};
  std::string title{};
  Quadruple bounds{};
  // std::nullopt and an empty vector stay distinct, both here and under operator==. Folding them
  // into one value would lose the difference between keeping and clearing membership.
  std::optional<std::vector<std::string>> child_ids{};
  std::optional<Color> background{};
  // Decoded as a u32, so negative numbers and numbers above 4294967295 are rejected as invalid
  // values.
  std::optional<std::uint32_t> presentation_index{};

  bool operator==(const Frame&) const = default;
};

template <>
struct WireFormat<Frame> {
  static constexpr auto type = record<Frame>(
      "Frame", "ostrel_local_mcp::drawing::Frame", required_field(&Frame::id, "id"),
      required_field(&Frame::title, "title"), required_field(&Frame::bounds, "bounds"),
      optional_field(&Frame::child_ids, "childIds",
                     "Omit to preserve existing membership; [] explicitly empties the frame.\n"
                     "Members remain editable native objects, not rasterized frame contents."),
      optional_field(&Frame::background, "background"),
      optional_field(&Frame::presentation_index, "presentationIndex"));
};

// What a link card points at: an external page or another document of the workspace.
struct LinkTarget {
  struct External {
    std::string url;
    bool operator==(const External&) const = default;
  };
  struct Document {
    std::string document_id;
    bool operator==(const Document&) const = default;
  };

  // A default-constructed LinkTarget holds the first alternative, External, with an empty url.
  std::variant<External, Document> variant{};

  bool operator==(const LinkTarget&) const = default;
};

template <>
struct WireFormat<LinkTarget> {
  // The schema becomes a oneOf with one object per variant. Each object has "kind" as a const and
  // lists it first in "required", so a valid input looks like
  // {"kind":"document","documentId":"notes"}.
  static constexpr auto type = tagged_choice<LinkTarget>(
      "LinkTarget", "ostrel_local_mcp::drawing::LinkTarget", "kind",
      tagged_variant<LinkTarget::External>("external", "External", required_field(&LinkTarget::External::url, "url")),
      tagged_variant<LinkTarget::Document>("document", "Document",
                                           required_field(&LinkTarget::Document::document_id, "documentId")));
};

// A link card placed at an absolute canvas point.
struct Link {
  std::string id{};
  LinkTarget target{};
  std::string title{};
  std::string description{};
  Pair position{};
  // Leaving the size out lets the consumer pick the card size; limits.h states a 460×180 link-card
  // default.
  std::optional<Pair> size{};

  bool operator==(const Link&) const = default;
};

template <>
struct WireFormat<Link> {
  static constexpr auto type =
      record<Link>("Link", "ostrel_local_mcp::drawing::Link", required_field(&Link::id, "id"),
                   required_field(&Link::target, "target"), published_default_field(&Link::title, "title"),
                   published_default_field(&Link::description, "description"),
                   required_field(&Link::position, "position"), optional_field(&Link::size, "size"));
};

// The parameters of ostrel_erase_canvas: whole pen strokes by id or along a swept path.
struct EraseCanvas {
  std::string workspace_id{};
  std::string document_id{};
  // Both stroke_ids and path default to empty lists, so a request may give either one or both.
  std::vector<std::string> stroke_ids{};
  std::vector<Pair> path{};
  // The sweep radius around path, with a default of 8.0. limits.h caps the radius at 1000.
  double radius = 8.0;
  // Published with a default of false, so a caller has to send true explicitly.
  bool confirm = false;

  bool operator==(const EraseCanvas&) const = default;
};

template <>
struct WireFormat<EraseCanvas> {
  static constexpr auto type = record<EraseCanvas>(
      "EraseCanvas", "ostrel_local_mcp::drawing::EraseCanvas",
      required_field(&EraseCanvas::workspace_id, "workspaceId"),
      required_field(&EraseCanvas::document_id, "documentId"),
      published_default_field(&EraseCanvas::stroke_ids, "strokeIds",
                              "Explicit brush IDs. Other object types use ostrel_edit_canvas.deleteIds."),
      published_default_field(&EraseCanvas::path, "path",
                              "Swept path in absolute canvas coordinates. Erases entire intersecting brush\n"
                              "strokes, like Ostrel's object eraser, not pixels or partial stroke segments."),
      published_default_field(&EraseCanvas::radius, "radius"),
      published_default_field(&EraseCanvas::confirm, "confirm"));
};

}  // namespace ostrel

#endif  // OSTREL_PARAMS_DRAWING_PARAMS_H_
