/*
 * Reads one window of an active document's Markdown inside a single read transaction on the
 * workspace. The arguments are checked first, without touching any file. The registry, the
 * document's rendering and the primary modes then come from caches that all copies of the handle
 * share, and the window is cut from the rendered Markdown. The WholeRead handed to
 * with_read_transaction names the document and carries the optional weighing.
 */
#include "storage/ops/read_document.h"

#include <string>

#include "documents/text_window.h"
#include "params/limits.h"
#include "storage/cache/modes_cache.h"
#include "storage/cache/registry_cache.h"
#include "storage/cache/rendering_cache.h"
#include "storage/handle/read_transaction.h"
#include "storage/handle/shared.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {

Result<nlohmann::json> read_document(const Storage& storage, std::string_view workspace_id,
                                     std::string_view document_id, uint64_t offset, uint64_t max_chars,
                                     ReadWeighing* weighing) {
  // Zero is refused along with values over the limit, so every window the call returns has room
  // for at least one character.
  if (max_chars == 0 || max_chars > limits::kReadMaxCharsMax) {
    return fail("maxChars must be between 1 and " OSTREL_TEXT(OSTREL_READ_MAX_CHARS_MAX));
  }
  // No stored document has a longer id; a huge one would only be copied around.
  if (document_id.empty() || document_id.size() > limits::kDocumentIdMaxBytes) {
    return fail("documentId must contain 1.." OSTREL_TEXT(OSTREL_DOCUMENT_ID_MAX_BYTES) " bytes");
  }
  Shared& shared = storage.shared();
  // Built outside the lambda and passed by address, so it has to outlive the with_read_transaction
  // call; it ties the weighing to this document's stored rows.
  const WholeRead whole{document_id, weighing};
  return with_read_transaction(storage, workspace_id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
    auto registry = load_workspace_registry(shared.registries, connection, workspace_id);
    if (!registry) return std::unexpected(registry.error());
    auto rendered = cached_rendering(shared.renderings, connection, (*registry)->active, document_id);
    if (!rendered) return std::unexpected(rendered.error());
    // The offset and max_chars are applied to the rendered Markdown, not to stored bytes, so
    // offsets are stable only while the rendering is unchanged.
    const documents::TextWindow window = documents::text_window((*rendered)->markdown, offset, max_chars);
    auto modes = load_primary_modes(shared.modes, connection);
    if (!modes) return std::unexpected(modes.error());
    // The keys follow the order Storage::read_document documents. nextOffset is JSON null when the
    // window's optional next offset is empty.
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
  }, &whole);
}

}  // namespace storage

Result<nlohmann::json> Storage::read_document(std::string_view workspace_id, std::string_view document_id,
                                              uint64_t offset, uint64_t max_chars, ReadWeighing* weighing) const {
  return storage::read_document(*this, workspace_id, document_id, offset, max_chars, weighing);
}

}  // namespace ostrel
