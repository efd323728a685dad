#include "storage/rendering_cache.h"

#include <string>

#include "storage/doc_rows.h"
#include "storage/render_active_document.h"
#include "storage/row_cache.h"

namespace ostrel::storage {
namespace {

// A few documents' worth: each entry holds the rows and the Markdown of one, so
// the cache holds at most about 8 MiB of rows.
constexpr size_t kCachedDocuments = 4;
// Larger documents are rendered afresh rather than held between calls.
constexpr size_t kMaxCachedRowBytes = 2u << 20;

RowCache<documents::RenderedDocument>& rendering_cache() {
  static RowCache<documents::RenderedDocument> cache(kCachedDocuments);
  return cache;
}

size_t row_bytes(const DocRows& rows) {
  size_t bytes = rows.snapshot ? rows.snapshot->size() : 0;
  for (const sqlite::Bytes& update : rows.updates) bytes += update.size();
  return bytes;
}


}  // namespace

Result<std::shared_ptr<const documents::RenderedDocument>> cached_rendering(
    sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active, std::string_view id) {
  if (auto checked = check_active(active, id); !checked) return std::unexpected(checked.error());
  auto rows = read_doc_rows(connection, id);
  if (!rows) return std::unexpected(rows.error());
  // One entry per database file and document, so that workspaces do not share ids.
  std::string key = connection.file_name() + '\0' + std::string(id);
  if (auto cached = rendering_cache().find(key, *rows)) return cached;
  auto rendered = render_stored_rows(id, *rows);
  if (!rendered) return std::unexpected(rendered.error());
  auto shared = std::make_shared<const documents::RenderedDocument>(std::move(*rendered));
  if (row_bytes(*rows) <= kMaxCachedRowBytes) rendering_cache().store(std::move(key), std::move(*rows), shared);
  return shared;
}

}  // namespace ostrel::storage
