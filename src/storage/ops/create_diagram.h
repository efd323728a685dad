// Creating a diagram: a new wideboard document whose surface holds one shape per
// node, laid out automatically where no position is given, and one connector per
// edge, built whole in memory and then written through the create write path.

#ifndef OSTREL_STORAGE_OPS_CREATE_DIAGRAM_H_
#define OSTREL_STORAGE_OPS_CREATE_DIAGRAM_H_

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "canvas/geometry.h"
#include "crdt/doc.h"
#include "params/canvas_params.h"
#include "support/error.h"

namespace ostrel {

class Storage;

namespace storage {

// The document document_id titled title, holding the request's nodes and edges.
// Fails with the layout's errors, the element store's, "Shape ID conflicts with a
// block ID" or "Connector ID conflicts with a block ID".
// REQUIRES: document_id keeps the id rule; title is trimmed and checked.
Result<crdt::Doc> build_diagram(const CreateDiagram& request, std::string_view document_id,
                                std::string_view title);

// A request that passed the checks of create_diagram.
struct CheckedDiagram {
  std::string_view title;          // trimmed; a view into the request's title
  std::vector<canvas::Box> boxes;  // the layout's, one per node in node order
};

// The checks of create_diagram before it builds anything, first failure wins: the
// title ("title must contain 1..500 characters"), the document id when given
// ("Invalid documentId"), then the nodes and edges as the layout refuses them.
Result<CheckedDiagram> checked_diagram(const CreateDiagram& request);

// Runs checked_diagram, picks a random document id when none is given, builds the
// diagram, and only then enters the write gate with write_new_document.
Result<nlohmann::json> create_diagram(const Storage& storage, const CreateDiagram& request);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_CREATE_DIAGRAM_H_
