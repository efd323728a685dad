#include <string>

#include "documents/text_window.h"
#include "params/limits.h"
#include "storage/primary_mode.h"
#include "storage/read_transaction.h"
#include "storage/rendering_cache.h"
#include "storage/storage.h"
#include "storage/workspace_meta.h"

namespace ostrel {

Result<nlohmann::json> Storage::read_document(std::string_view workspace_id, std::string_view document_id,
                                              uint64_t offset, uint64_t max_chars) const {
  if (max_chars == 0 || max_chars > limits::kReadMaxCharsMax) {
    return fail("maxChars must be between 1 and " OSTREL_TEXT(OSTREL_READ_MAX_CHARS_MAX));
  }
  // No stored document has a longer id; a huge one would only be copied around.
  if (document_id.empty() || document_id.size() > limits::kDocumentIdMaxBytes) {
    return fail("documentId must contain 1.." OSTREL_TEXT(OSTREL_DOCUMENT_ID_MAX_BYTES) " bytes");
  }
  return storage::with_read_transaction(*this, workspace_id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
    auto registry = storage::load_workspace_registry(connection, workspace_id);
    if (!registry) return std::unexpected(registry.error());
    auto rendered = storage::cached_rendering(connection, (*registry)->active, document_id);
    if (!rendered) return std::unexpected(rendered.error());
    const documents::TextWindow window = documents::text_window((*rendered)->markdown, offset, max_chars);
    auto modes = storage::load_primary_modes(connection);
    if (!modes) return std::unexpected(modes.error());
    return nlohmann::json{
        {"blockCount", (*rendered)->block_count},
        {"documentId", document_id},
        {"hasMore", window.has_more},
        {"markdown", window.text},
        {"mode", (*modes)->of(document_id)},
        {"nextOffset", window.next_offset ? nlohmann::json(*window.next_offset) : nlohmann::json(nullptr)},
        {"offset", offset},
        {"title", (*rendered)->title},
        {"totalChars", window.total_chars},
        {"warnings", (*rendered)->warnings},
        {"workspaceId", workspace_id},
    };
  });
}

}  // namespace ostrel
