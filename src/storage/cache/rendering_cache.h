// The renderings of the documents read lately, kept between calls. Each is kept with
// the rows it was rendered from and handed out only when the rows the caller has just
// read inside its own transaction are byte for byte the same, so a client paging
// through a document renders it once while every change on disk is still seen.

#ifndef OSTREL_STORAGE_CACHE_RENDERING_CACHE_H_
#define OSTREL_STORAGE_CACHE_RENDERING_CACHE_H_

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/markdown.h"
#include "storage/cache/row_cache.h"
#include "storage/db/sqlite.h"
#include "support/error.h"

namespace ostrel::storage {

// A few documents' worth: each entry holds the rows and the Markdown of one, so the
// cache holds at most about 8 MiB of rows.
inline constexpr size_t kCachedRenderings = 4;
// Larger documents are rendered afresh rather than held between calls.
inline constexpr size_t kMaxCachedRenderingRowBytes = size_t{2} << 20;

using RenderingCache = RowCache<documents::RenderedDocument>;

// What render_active_document gives for id over active, as stored now; fails as it does.
Result<std::shared_ptr<const documents::RenderedDocument>> cached_rendering(
    RenderingCache& cache, sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active,
    std::string_view id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_CACHE_RENDERING_CACHE_H_
