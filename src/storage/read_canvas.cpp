/*
 * Builds the canvas reply for one document in a read transaction. The registry is loaded, then the
 * document only if it is active and renders, then its element listing and canvas blocks; any
 * failure along the way is returned as it comes.
 */
#include "canvas/element_listing.h"
#include "drawing/canvas_blocks.h"
#include "storage/read_transaction.h"
#include "storage/render_active_document.h"
#include "storage/storage.h"
#include "storage/workspace_meta.h"

namespace ostrel {

Result<nlohmann::json> Storage::read_canvas(std::string_view workspace_id, std::string_view document_id) const {
  return storage::with_read_transaction(
      *this, workspace_id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
        auto registry = storage::load_workspace_registry(connection, workspace_id);
        if (!registry) return std::unexpected(registry.error());
        // Only an active document that renders is a canvas one may read.
        auto doc = storage::load_active_document(connection, (*registry)->active, document_id);
        if (!doc) return std::unexpected(doc.error());
        auto elements = canvas::element_listing(*doc);
        if (!elements) return elements;
        auto blocks = drawing::canvas_blocks(*doc);
        if (!blocks) return blocks;
        // The counts are taken before the arrays are moved into the reply, because a moved-from
        // vector's size cannot be relied on.
        const size_t element_count = elements->size();
        const size_t block_count = blocks->size();
        return nlohmann::json{{"blocks", std::move(*blocks)},
                              {"canvasBlockCount", block_count},
                              {"documentId", document_id},
                              {"elementCount", element_count},
                              {"elements", std::move(*elements)},
                              {"workspaceId", workspace_id}};
      });
}

}  // namespace ostrel
