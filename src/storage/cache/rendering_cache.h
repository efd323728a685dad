// The renderings of the documents read lately, shared between calls. Each is kept with
// the rows it was rendered from and handed out only when the rows the caller has just
// read inside its own transaction are byte for byte the same, so a client paging
// through a document renders it once while every change on disk is still seen.

#ifndef OSTREL_STORAGE_RENDERING_CACHE_H_
#define OSTREL_STORAGE_RENDERING_CACHE_H_

#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/markdown.h"
#include "storage/sqlite.h"
#include "support/error.h"

namespace ostrel::storage {

// What render_active_document gives for id over active, as stored now; fails as it does.
Result<std::shared_ptr<const documents::RenderedDocument>> cached_rendering(
    sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active, std::string_view id);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_RENDERING_CACHE_H_
