/*
 * Checks a whole canvas edit before it is applied, returning the first failure. validate_edit runs
 * the document id, the non-empty and count limits, the shared node and edge checks, media, id
 * rules and uniqueness across upserts and deletes, the delete confirmation, then strokes, curves,
 * frames and links. edit_object_ids fixes the order nodes, edges, strokes, curves, frames, links,
 * media, which both the id check and the list of upserted ids follow.
 */
#include "edit/edit_validation.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "canvas/canvas_limits.h"
#include "canvas/color_rules.h"
#include "canvas/link_url.h"
#include "drawing/free_curve.h"
#include "edit/diagram_validation.h"
#include "media/validate_media.h"
#include "params/id_rule.h"
#include "params/limits.h"

namespace ostrel::edit {
namespace {

using SeenIds = std::unordered_set<std::string_view>;

// One set covers upserted and deleted ids, so an id upserted twice, deleted twice, or both
// upserted and deleted fails with the same message.
Result<void> check_ids(const EditCanvas& edit, const std::vector<std::string_view>& object_ids) {
  SeenIds seen;
  seen.reserve(object_ids.size() + edit.delete_ids.size());
  const auto check = [&](std::string_view id) -> Result<void> {
    if (!is_valid_id(id)) return fail("Invalid canvas ID: " + std::string(id));
    if (!seen.insert(id).second) return fail("Duplicate or both upserted/deleted ID: " + std::string(id));
    return {};
  };
  for (const std::string_view id : object_ids) {
    if (auto checked = check(id); !checked) return checked;
  }
  for (const std::string& id : edit.delete_ids) {
    if (auto checked = check(id); !checked) return checked;
  }
  return {};
}

// Point counts are summed across strokes and compared only after every stroke passes, so strokes
// that are each within their limit can still fail together.
Result<void> check_strokes(const std::vector<Stroke>& strokes) {
  size_t total = 0;
  for (const Stroke& stroke : strokes) {
    if (stroke.points.empty() || stroke.points.size() > limits::kStrokePointsMax) {
      return fail("A stroke requires 1.." OSTREL_TEXT(OSTREL_STROKE_POINTS_MAX) " points");
    }
    if (!canvas::in_range(stroke.line_width, limits::kLineWidthMin, limits::kLineWidthMax)) {
      return fail("Pen lineWidth must be in " OSTREL_TEXT(OSTREL_LINE_WIDTH_MIN) ".."
                  OSTREL_TEXT(OSTREL_LINE_WIDTH_MAX));
    }
    if (auto checked = canvas::check_optional_color(stroke.color); !checked) return checked;
    for (const auto& point : stroke.points) {
      // The size test precedes the indexing, so point[0] and point[1] exist below; a third value
      // is pressure, limited to 0..1.
      if (point.size() != 2 && point.size() != 3) return fail("Stroke points must be [x,y] or [x,y,pressure]");
      if (auto checked = canvas::check_coordinate(point[0]); !checked) return checked;
      if (auto checked = canvas::check_coordinate(point[1]); !checked) return checked;
      if (point.size() == 3 && !canvas::in_range(point[2], 0, 1)) return fail("Pressure must be in 0..1");
    }
    total += stroke.points.size();
  }
  if (total > limits::kPenPointsMax) return fail("At most " OSTREL_TEXT(OSTREL_PEN_POINTS_MAX) " pen points per call");
  return {};
}

// Endpoints must differ exactly (equal arrays fail); the curve is then checked again as the edge
// drawing::curve_edge builds, through validate with no nodes, so the diagram edge rules apply to
// it as well.
Result<void> check_curves(const std::vector<Curve>& curves) {
  for (const Curve& curve : curves) {
    for (const double coordinate : {curve.source[0], curve.source[1], curve.target[0], curve.target[1]}) {
      if (auto checked = canvas::check_coordinate(coordinate); !checked) return checked;
    }
    if (curve.source == curve.target) return fail("Curve endpoints must differ");
    if (curve.stroke_width && !canvas::in_range(*curve.stroke_width, limits::kLineWidthMin, limits::kLineWidthMax)) {
      return fail("Curve strokeWidth must be in " OSTREL_TEXT(OSTREL_LINE_WIDTH_MIN) ".."
                  OSTREL_TEXT(OSTREL_LINE_WIDTH_MAX));
    }
    if (auto checked = canvas::check_optional_color(curve.label_color); !checked) return checked;
    if (auto checked = validate({}, {drawing::curve_edge(curve)}); !checked) return checked;
  }
  return {};
}

// Member lists are optional; when given, each member must pass the id rule, appear once in that
// frame, differ from the frame's own id and not be among the edit's deletions. Whether a member
// exists is not checked here.
Result<void> check_frames(const std::vector<Frame>& frames, const SeenIds& deleted) {
  for (const Frame& frame : frames) {
    const auto& [x, y, w, h] = frame.bounds;
    for (const double coordinate : {x, y}) {
      if (auto checked = canvas::check_coordinate(coordinate); !checked) return checked;
    }
    for (const double extent : {w, h}) {
      if (auto checked = canvas::check_extent(extent); !checked) return checked;
    }
    if (frame.title.size() > limits::kFrameTitleMaxBytes) {
      return fail("Frame title must be at most " OSTREL_TEXT(OSTREL_FRAME_TITLE_MAX_BYTES) " UTF-8 bytes");
    }
    if (auto checked = canvas::check_optional_color(frame.background); !checked) return checked;
    if (!frame.child_ids) continue;
    if (frame.child_ids->size() > limits::kFrameChildrenMax) {
      return fail("At most " OSTREL_TEXT(OSTREL_FRAME_CHILDREN_MAX) " children per frame");
    }
    SeenIds earlier;
    earlier.reserve(frame.child_ids->size());
    for (const std::string& child : *frame.child_ids) {
      if (!is_valid_id(child)) return fail("Invalid frame member ID: " + child);
      if (!earlier.insert(child).second || child == frame.id || deleted.contains(child)) {
        return fail("Duplicate, deleted or self-referencing frame member: " + child);
      }
    }
  }
  return {};
}

// A link target is either a document, whose id must pass the id rule, or an external URL checked
// by check_link_url; position is required, size is checked only when present, and title and
// description are limited in bytes.
Result<void> check_links(const std::vector<Link>& links) {
  for (const Link& link : links) {
    for (const double coordinate : link.position) {
      if (auto checked = canvas::check_coordinate(coordinate); !checked) return checked;
    }
    if (link.size) {
      for (const double extent : *link.size) {
        if (auto checked = canvas::check_extent(extent); !checked) return checked;
      }
    }
    if (link.title.size() > limits::kLinkTitleMaxBytes || link.description.size() > limits::kLinkDescriptionMaxBytes) {
      return fail("Link title/description is too long");
    }
    if (const auto* document = std::get_if<LinkTarget::Document>(&link.target.variant)) {
      if (!is_valid_id(document->document_id)) return fail("Invalid link documentId");
    } else if (auto checked = canvas::check_link_url(std::get<LinkTarget::External>(link.target.variant).url);
               !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace

// The views point into edit and stay valid only while edit does.
std::vector<std::string_view> edit_object_ids(const EditCanvas& edit) {
  std::vector<std::string_view> ids;
  ids.reserve(edit.nodes.size() + edit.edges.size() + edit.strokes.size() + edit.curves.size() + edit.frames.size() +
              edit.links.size() + edit.media.size());
  for (const auto& node : edit.nodes) ids.push_back(node.id);
  for (const auto& edge : edit.edges) ids.push_back(edge.id);
  for (const auto& stroke : edit.strokes) ids.push_back(stroke.id);
  for (const auto& curve : edit.curves) ids.push_back(curve.id);
  for (const auto& frame : edit.frames) ids.push_back(frame.id);
  for (const auto& link : edit.links) ids.push_back(link.id);
  for (const auto& item : edit.media) ids.push_back(item.id);
  return ids;
}

Result<void> validate_edit(const EditCanvas& edit) {
  if (!is_valid_id(edit.document_id)) return fail("Invalid document ID");
  const std::vector<std::string_view> object_ids = edit_object_ids(edit);
  // An edit must upsert or delete something; the limit counts upserts and deletions together.
  if (object_ids.empty() && edit.delete_ids.empty()) return fail("Supply objects to upsert or deleteIds");
  if (object_ids.size() + edit.delete_ids.size() > limits::kEditObjectsMax) {
    return fail("At most " OSTREL_TEXT(OSTREL_EDIT_OBJECTS_MAX) " canvas objects per edit");
  }
  // Nodes and edges are checked before the cross-list id check, so a clash between a node and an
  // edge reports validate's duplicate message.
  if (auto checked = validate(edit.nodes, edit.edges); !checked) return checked;
  if (auto checked = media::validate_media(edit.media); !checked) return checked;
  if (auto checked = check_ids(edit, object_ids); !checked) return checked;
  // The confirmation is demanded only when something is deleted.
  if (!edit.delete_ids.empty() && !edit.confirm_delete) {
    return fail("Deleting canvas objects requires confirmDelete=true");
  }
  if (auto checked = check_strokes(edit.strokes); !checked) return checked;
  if (auto checked = check_curves(edit.curves); !checked) return checked;
  // Built from delete_ids so that a frame cannot list a member the same edit deletes.
  const SeenIds deleted(edit.delete_ids.begin(), edit.delete_ids.end());
  if (auto checked = check_frames(edit.frames, deleted); !checked) return checked;
  return check_links(edit.links);
}

}  // namespace ostrel::edit
