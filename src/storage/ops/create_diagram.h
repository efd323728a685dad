// Creating a diagram: a new wideboard document whose surface holds one shape per
// node, laid out automatically where no position is given, and one connector per
// edge, built whole in memory and then written through the create write path.

#ifndef OSTREL_STORAGE_OPS_CREATE_DIAGRAM_H_
#define OSTREL_STORAGE_OPS_CREATE_DIAGRAM_H_

#include <string_view>

#include <nlohmann/json.hpp>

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

// Checks the title ("title must contain 1..500 characters") and the document id
// ("Invalid documentId"; a random one when absent), builds the diagram, and only then
// enters the write gate with write_new_document.
Result<nlohmann::json> create_diagram(const Storage& storage, const CreateDiagram& request);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_CREATE_DIAGRAM_H_
