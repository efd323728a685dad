#include "storage/ops/read_canvas.h"

#include "canvas/canvas_blocks.h"
#include "canvas/element_listing.h"
#include "storage/cache/registry_cache.h"
#include "storage/docs/render_active_document.h"
#include "storage/handle/read_transaction.h"
#include "storage/handle/shared.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {

Result<nlohmann::json> read_canvas(const Storage& storage, std::string_view workspace_id,
                                   std::string_view document_id) {
  return storage::with_read_transaction(
      storage, workspace_id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
        auto registry = storage::load_workspace_registry(storage.shared().registries, connection, workspace_id);
        if (!registry) return std::unexpected(registry.error());
        // Only an active document that renders is a canvas one may read.
        auto doc = storage::load_active_document(connection, (*registry)->active, document_id);
        if (!doc) return std::unexpected(doc.error());
        auto elements = canvas::element_listing(*doc);
        if (!elements) return elements;
        auto blocks = canvas::canvas_blocks(*doc);
        if (!blocks) return blocks;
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

}  // namespace storage

Result<nlohmann::json> Storage::read_canvas(std::string_view workspace_id, std::string_view document_id) const {
  return storage::read_canvas(*this, workspace_id, document_id);
}

}  // namespace ostrel
