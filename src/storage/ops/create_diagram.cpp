/*
 * Creates a new wideboard document that holds a diagram. Nodes become shape elements and edges
 * become connector elements, placed with the boxes that edit::layout computes. checked_diagram
 * validates the title, the optional document id and the layout without writing anything.
 * create_diagram reuses those boxes, builds the document and hands it to write_new_document
 * together with its id, title and mode. build_diagram lays out and builds without touching a
 * workspace. Every element id is checked against the block ids the freshly built document already
 * holds, since elements and blocks must not share a name.
 */
#include "storage/ops/create_diagram.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "canvas/connector.h"
#include "canvas/element_store.h"
#include "canvas/shape.h"
#include "crdt/doc.h"
#include "crdt/transaction.h"
#include "crdt/types/map.h"
#include "edit/layout.h"
#include "params/id_rule.h"
#include "storage/docs/build_document.h"
#include "storage/ops/create_document.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {
namespace {

// The two blocks a new document holds are named from its id; an element may not
// take either name.
bool names_a_block(const crdt::Doc& doc, std::string_view id) {
  const crdt::Transaction txn = doc.transact();
  // A document without a "blocks" root has no names to collide with.
  const crdt::BranchPtr blocks = txn.store().get_root_type("blocks");
  return blocks != nullptr && crdt::MapRef(blocks).get(txn, id).has_value();
}

// The document of a laid-out request.
Result<crdt::Doc> build_laid_out(const CreateDiagram& request, const std::vector<canvas::Box>& boxes,
                                 std::string_view document_id, std::string_view title) {
  // The document starts with its blocks, so the element ids below are checked against them.
  auto doc = build_document(document_id, title, "", Mode::kWideboard);
  if (!doc) return std::unexpected(doc.error());
  auto elements = canvas::elements(*doc);
  if (!elements) return std::unexpected(elements.error());

  // Node ids map to their boxes by index. boxes[i] must belong to nodes[i], and for a repeated
  // node id emplace keeps the first box.
  std::unordered_map<std::string_view, const canvas::Box*> box_of;
  box_of.reserve(request.nodes.size());
  for (size_t i = 0; i < request.nodes.size(); ++i) box_of.emplace(request.nodes[i].id, &boxes[i]);

  for (size_t i = 0; i < request.nodes.size(); ++i) {
    const Node& node = request.nodes[i];
    // The check comes before the upsert. On a conflict the partly built document is returned as an
    // error and never written.
    if (names_a_block(*doc, node.id)) return fail("Shape ID conflicts with a block ID");
    if (auto upserted = canvas::upsert(*doc, *elements, node.id, canvas::shape_props(node, boxes[i]));
        !upserted) {
      return std::unexpected(upserted.error());
    }
  }
  // Edges are added after every node, and each connector is computed from the boxes of its two
  // ends.
  for (const Edge& edge : request.edges) {
    if (names_a_block(*doc, edge.id)) return fail("Connector ID conflicts with a block ID");
    // The layout has refused edges whose ends name no node.
    const canvas::Box& source = *box_of.at(edge.source);
    const canvas::Box& target = *box_of.at(edge.target);
    if (auto upserted = canvas::upsert(*doc, *elements, edge.id, canvas::edge_props(edge, source, target));
        !upserted) {
      return std::unexpected(upserted.error());
    }
  }
  return std::move(*doc);
}

}  // namespace

Result<crdt::Doc> build_diagram(const CreateDiagram& request, std::string_view document_id,
                                std::string_view title) {
  // Layout is the only step that can fail before the build.
  auto boxes = edit::layout(request.nodes, request.edges, request.direction);
  if (!boxes) return std::unexpected(boxes.error());
  return build_laid_out(request, *boxes, document_id, title);
}

Result<CheckedDiagram> checked_diagram(const CreateDiagram& request) {
  auto title = checked_title(request.title);
  if (!title) return std::unexpected(title.error());
  // An absent documentId is allowed; create_diagram then generates a random one.
  if (request.document_id && !is_valid_id(*request.document_id)) return fail("Invalid documentId");
  auto boxes = edit::layout(request.nodes, request.edges, request.direction);
  if (!boxes) return std::unexpected(boxes.error());
  return CheckedDiagram{*title, std::move(*boxes)};
}

Result<nlohmann::json> create_diagram(const Storage& storage, const CreateDiagram& request) {
  auto checked = checked_diagram(request);
  if (!checked) return std::unexpected(checked.error());
  // The id is generated only after every check has passed.
  const std::string id = request.document_id ? *request.document_id : crdt::random_uuid_v4();
  auto doc = build_laid_out(request, checked->boxes, id, checked->title);
  if (!doc) return std::unexpected(doc.error());
  return write_new_document(storage, request.workspace_id,
                            NewDocument{id, std::string(checked->title), std::string(wire_name(Mode::kWideboard)),
                                        std::move(*doc), std::nullopt});
}

}  // namespace storage

Result<nlohmann::json> Storage::create_diagram(const CreateDiagram& request) const {
  return storage::create_diagram(*this, request);
}

// The boxes are discarded here, so create_diagram lays the diagram out again when it runs.
Result<void> Storage::check_create_diagram(const CreateDiagram& request) const {
  auto checked = storage::checked_diagram(request);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

}  // namespace ostrel
