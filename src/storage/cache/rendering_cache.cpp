/*
 * Renders a document through a RowCache keyed by database file and document id, after checking the
 * id against the active entries. The document's current rows are read inside the caller's
 * transaction and compared with the kept ones.
 */
#include "storage/cache/rendering_cache.h"

#include <string>

#include "storage/docs/doc_rows.h"
#include "storage/docs/render_active_document.h"

namespace ostrel::storage {

Result<std::shared_ptr<const documents::RenderedDocument>> cached_rendering(
    RenderingCache& cache, sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active,
    std::string_view id) {
  // The id is checked first, so an inactive id fails before any rows are read or the cache is
  // touched.
  if (auto checked = check_active(active, id); !checked) return std::unexpected(checked.error());
  auto rows = read_doc_rows(connection, id);
  if (!rows) return std::unexpected(rows.error());
  // One entry per database file and document, so that workspaces do not share ids.
  std::string key = connection.file_name() + '\0' + std::string(id);
  return cache.get(std::move(key), std::move(*rows),
                   [id](const DocRows& stored) -> Result<std::shared_ptr<const documents::RenderedDocument>> {
                     auto rendered = render_stored_rows(id, stored);
                     if (!rendered) return std::unexpected(rendered.error());
                     // The rendering is moved into one shared value that every later hit on these
                     // rows hands out.
                     return std::make_shared<const documents::RenderedDocument>(std::move(*rendered));
                   });
}

}  // namespace ostrel::storage
