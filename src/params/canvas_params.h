// The inputs of the diagram and canvas edit tools: native shapes (Node) and the
// connectors bound to them (Edge) with their enumerations, and the two requests that
// carry them, CreateDiagram and the common canvas edit EditCanvas.

#ifndef OSTREL_PARAMS_CANVAS_PARAMS_H_
#define OSTREL_PARAMS_CANVAS_PARAMS_H_

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/color.h"
#include "params/drawing_params.h"
#include "params/limits.h"
#include "params/media_params.h"
#include "params/wire_format.h"

namespace ostrel {

// Enumerators are listed in the same order as the wire texts given to enumeration in
// WireFormat<Shape>; keep both in step when adding one.
enum class Shape { kRect, kRoundedRect, kEllipse, kDiamond, kTriangle };
// The drawing style of a Node; a node without one starts as kGeneral.
enum class Style { kGeneral, kScribbled };
// The canvas stores a routing by its position in this order.
enum class Routing { kStraight, kOrthogonal, kCurve };
// The side of a shape a connector attaches to; by the published field text, an Edge that leaves it
// unset faces the other shape.
enum class Anchor { kTop, kRight, kBottom, kLeft };
// Serves both ends of an Edge: the start defaults to kNone, while an unset end is left to the
// canvas operations.
enum class Endpoint { kNone, kArrow, kCircle, kDiamond, kTriangle };
// The order in which the layers of the automatic diagram layout follow each other.
enum class Direction { kTopToBottom, kLeftToRight };

// Each enumeration pairs a type with a name, a name qualified in ostrel_local_mcp::canvas and one
// wire text per enumerator, in declaration order.
template <>
struct WireFormat<Shape> {
  static constexpr auto type = enumeration<Shape>("Shape", "ostrel_local_mcp::canvas::Shape",
                                                  {"rect", "roundedRect", "ellipse", "diamond", "triangle"});
};
template <>
struct WireFormat<Style> {
  static constexpr auto type =
      enumeration<Style>("Style", "ostrel_local_mcp::canvas::Style", {"general", "scribbled"});
};
template <>
struct WireFormat<Routing> {
  static constexpr auto type =
      enumeration<Routing>("Routing", "ostrel_local_mcp::canvas::Routing", {"straight", "orthogonal", "curve"});
};
template <>
struct WireFormat<Anchor> {
  static constexpr auto type =
      enumeration<Anchor>("Anchor", "ostrel_local_mcp::canvas::Anchor", {"top", "right", "bottom", "left"});
};
template <>
struct WireFormat<Endpoint> {
  static constexpr auto type = enumeration<Endpoint>("Endpoint", "ostrel_local_mcp::canvas::Endpoint",
                                                     {"none", "arrow", "circle", "diamond", "triangle"});
};
template <>
struct WireFormat<Direction> {
  // The wire texts are TB and LR, not lowercased enumerator names.
  static constexpr auto type =
      enumeration<Direction>("Direction", "ostrel_local_mcp::canvas::Direction", {"TB", "LR"});
};

// One native shape, identified by a stable id.
struct Node {
  // This is also the value an Edge puts in source and target, so it must not clash with any edge
  // id.
  std::string id{};
  // Required on the wire even when no label is wanted.
  std::string text{};
  Shape shape = Shape::kRoundedRect;
  // Unset means auto-layout when a diagram is created; an edit must set it for a new node and may
  // omit it for an existing one.
  std::optional<Pair> position{};
  // Unset takes the node default size on creation and the current size on edit.
  std::optional<Pair> size{};
  Style style = Style::kGeneral;
  std::optional<Color> fill_color{};
  std::optional<Color> stroke_color{};
  std::optional<Color> text_color{};
  std::optional<double> font_size{};

  // Defaulted equality compares every field, optionals included, so an unset colour differs from
  // any set one.
  bool operator==(const Node&) const = default;
};

template <>
struct WireFormat<Node> {
  // The fields read with published_default_field are the ones with member initialisers above; the
  // optional_field ones are std::optional, so their absence stays visible after decoding.
  static constexpr auto type = record<Node>(
      "Node", "ostrel_local_mcp::canvas::Node",
      required_field(&Node::id, "id", "Stable surface-element ID; unique across nodes and edges."),
      required_field(&Node::text, "text",
                     "Editable rich-text label; use newlines for multi-line labels (max "
                     OSTREL_TEXT(OSTREL_LABEL_MAX_BYTES) " bytes)."),
      published_default_field(&Node::shape, "shape"),
      optional_field(&Node::position, "position",
                     "Optional [x, y] canvas position. Creation auto-layouts unspecified positions.\n"
                     "Editing requires a position for new nodes; existing nodes retain their position."),
      optional_field(&Node::size, "size",
                     "Optional [width, height]; defaults to [" OSTREL_TEXT(OSTREL_NODE_WIDTH_DEFAULT) ", "
                     OSTREL_TEXT(OSTREL_NODE_HEIGHT_DEFAULT) "], or existing size when editing."),
      published_default_field(&Node::style, "style"),
      optional_field(&Node::fill_color, "fillColor"),
      optional_field(&Node::stroke_color, "strokeColor"),
      optional_field(&Node::text_color, "textColor"),
      optional_field(&Node::font_size, "fontSize",
                     "Label font size (" OSTREL_TEXT(OSTREL_FONT_SIZE_MIN) ".." OSTREL_TEXT(OSTREL_FONT_SIZE_MAX)
                     "), defaults to " OSTREL_TEXT(OSTREL_FONT_SIZE_DEFAULT) "."));
};

// One connector bound to two shapes by their ids. An absent end endpoint is the canvas
// operations' choice (an arrow), not a decoded default.
struct Edge {
  std::string id{};
  std::string source{};
  std::string target{};
  std::string text{};
  // The canvas stores a routing by its position, so kOrthogonal goes in as 1.
  Routing routing = Routing::kOrthogonal;
  std::optional<Anchor> source_anchor{};
  std::optional<Anchor> target_anchor{};
  Endpoint start_endpoint = Endpoint::kNone;
  // Optional, unlike start_endpoint, so an omitted end stays distinct from an explicit kNone.
  std::optional<Endpoint> end_endpoint{};
  std::optional<Color> stroke_color{};

  bool operator==(const Edge&) const = default;
};

template <>
struct WireFormat<Edge> {
  // id, source and target are required; text, routing and start endpoint are published defaults;
  // the anchors, end endpoint and colour are optional.
  static constexpr auto type = record<Edge>(
      "Edge", "ostrel_local_mcp::canvas::Edge", required_field(&Edge::id, "id"),
      required_field(&Edge::source, "source",
                     "Source and target must be native shape IDs, not note text or connector IDs."),
      required_field(&Edge::target, "target"), published_default_field(&Edge::text, "text"),
      published_default_field(&Edge::routing, "routing"),
      optional_field(&Edge::source_anchor, "sourceAnchor",
                     "Optional edge attachment sides. Defaults face the other shape."),
      optional_field(&Edge::target_anchor, "targetAnchor"),
      published_default_field(&Edge::start_endpoint, "startEndpoint"),
      optional_field(&Edge::end_endpoint, "endEndpoint", "Defaults to an arrow at the target."),
      optional_field(&Edge::stroke_color, "strokeColor"));
};

// The parameters of ostrel_create_diagram.
struct CreateDiagram {
  std::string workspace_id{};
  std::string title{};
  // Optional here, while EditCanvas requires one; a given id lets a retried call name the same
  // document.
  std::optional<std::string> document_id{};
  std::vector<Node> nodes{};
  std::vector<Edge> edges{};
  // kTopToBottom when omitted, sent on the wire as TB.
  Direction direction = Direction::kTopToBottom;

  bool operator==(const CreateDiagram&) const = default;
};

template <>
struct WireFormat<CreateDiagram> {
  // nodes must be present, while edges may be left out.
  static constexpr auto type = record<CreateDiagram>(
      "CreateDiagram", "ostrel_local_mcp::canvas::CreateDiagram",
      required_field(&CreateDiagram::workspace_id, "workspaceId"), required_field(&CreateDiagram::title, "title"),
      optional_field(&CreateDiagram::document_id, "documentId",
                     "Use a stable documentId for safe retries; conflicts never overwrite an existing doc."),
      required_field(&CreateDiagram::nodes, "nodes"), published_default_field(&CreateDiagram::edges, "edges"),
      published_default_field(&CreateDiagram::direction, "direction",
                              "TB (top-to-bottom, default) or LR (left-to-right) layered DAG layout.\n"
                              "Cyclic diagrams must explicitly position every node."));
};

// The common canvas edit: upserts of every kind of canvas object and deletions, in one
// write. The pen and media tools reach the canvas operations in this form too.
struct EditCanvas {
  std::string workspace_id{};
  // Required here, so every edit names the document it changes.
  std::string document_id{};
  std::vector<Node> nodes{};
  // Edges here may point at shapes already on the canvas, not only at those in nodes.
  std::vector<Edge> edges{};
  std::vector<Stroke> strokes{};
  std::vector<Curve> curves{};
  std::vector<Frame> frames{};
  std::vector<Link> links{};
  // ImportMedia::into_edit fills this list alone, leaving every other list and confirm_delete at
  // their initial values.
  std::vector<Media> media{};
  // A non-empty list needs confirm_delete set to true, per that field's description.
  std::vector<std::string> delete_ids{};
  // False unless sent, so a request with deletions has to opt in.
  bool confirm_delete = false;

  bool operator==(const EditCanvas&) const = default;
};

template <>
struct WireFormat<EditCanvas> {
  // Every list member here starts empty. strokes through media are read with defaulted_field and
  // the others with published_default_field, and only the two ids are required.
  static constexpr auto type = record<EditCanvas>(
      "EditCanvas", "ostrel_local_mcp::canvas::EditCanvas", required_field(&EditCanvas::workspace_id, "workspaceId"),
      required_field(&EditCanvas::document_id, "documentId"),
      published_default_field(&EditCanvas::nodes, "nodes",
                              "Upsert native shapes by stable ID; appearance/label defaults are applied,\n"
                              "but unspecified position/size retain existing geometry. Other elements are preserved."),
      published_default_field(&EditCanvas::edges, "edges",
                              "Upsert bound connectors by stable ID. Endpoints may reference existing shapes."),
      defaulted_field(&EditCanvas::strokes, "strokes", "Native pen strokes; absolute [x,y] or [x,y,pressure] points."),
      defaulted_field(&EditCanvas::curves, "curves",
                      "Free-floating native curved connectors with absolute source/target points."),
      defaulted_field(&EditCanvas::frames, "frames", "Native frame blocks with optional explicit child element IDs."),
      defaulted_field(&EditCanvas::links, "links",
                      "Native external bookmark cards or same-workspace document link cards."),
      defaulted_field(&EditCanvas::media, "media",
                      "Import images/attachments from the data-directory's mcp-imports folder."),
      published_default_field(&EditCanvas::delete_ids, "deleteIds",
                              "Delete supported canvas elements/blocks plus incident connectors.\n"
                              "Removing a frame preserves its contents. Note/page/surface blocks are never deleted."),
      published_default_field(&EditCanvas::confirm_delete, "confirmDelete",
                              "Must be true when deleteIds is nonempty."));
};

}  // namespace ostrel

#endif  // OSTREL_PARAMS_CANVAS_PARAMS_H_
