/*
 * Searches the active documents of a workspace inside one read transaction, rendering each one
 * from its stored rows with no cache, so every call renders every active document. Documents that
 * fail become warnings, and the hits are sorted before one page of them is returned with paging
 * fields.
 */
#include <string>
#include <vector>

#include "documents/search_match.h"
#include "params/limits.h"
#include "storage/item_warning.h"
#include "storage/paging.h"
#include "storage/read_transaction.h"
#include "storage/render_active_document.h"
#include "storage/storage.h"
#include "storage/workspace_meta.h"

namespace ostrel {

Result<nlohmann::json> Storage::search(std::string_view workspace_id, std::string_view query, uint64_t offset,
                                       uint64_t limit) const {
  // The limit is checked and the query turned into a needle before the workspace is opened, so bad
  // arguments fail without touching any file.
  if (limit == 0 || limit > limits::kSearchLimitMax) {
    return fail("limit must be between 1 and " OSTREL_TEXT(OSTREL_SEARCH_LIMIT_MAX));
  }
  auto needle = documents::search_needle(query);
  if (!needle) return std::unexpected(needle.error());
  return storage::with_read_transaction(*this, workspace_id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
    auto registry = storage::load_workspace_registry(connection, workspace_id);
    if (!registry) return std::unexpected(registry.error());
    std::vector<documents::SearchHit> hits;
    nlohmann::json warnings = nlohmann::json::array();
    for (const nlohmann::json* entry : (*registry)->active) {
      // Every entry here is active already, so each document is rendered without
      // walking the registry again.
      const std::string& id = entry->at("id").get_ref<const std::string&>();
      // A render failure caught by item_result turns into a warning naming the document, and the
      // search goes on.
      auto rendered = storage::item_result([&] { return storage::render_stored_document(connection, id); });
      if (!rendered) {
        warnings.push_back(storage::item_warning("documentId", id, rendered.error()));
        continue;
      }
      if (auto hit = documents::match_document(id, *rendered, *needle)) hits.push_back(std::move(*hit));
    }
    // Sorting comes before paging, so offsets refer to the whole ordered list of hits.
    documents::sort_search_hits(hits);
    const storage::Page page = storage::page_of(hits.size(), offset, limit);
    nlohmann::json results = nlohmann::json::array();
    for (uint64_t i = page.begin; i < page.end; ++i) results.push_back(documents::search_hit_json(hits[i]));
    // True whenever any document failed, however many hits the page holds.
    const bool partial = !warnings.empty();
    nlohmann::json result{{"partial", partial},
                          {"query", query},
                          {"results", std::move(results)},
                          {"warnings", std::move(warnings)},
                          {"workspaceId", workspace_id}};
    storage::add_paging(result, page);
    return result;
  });
}

}  // namespace ostrel
