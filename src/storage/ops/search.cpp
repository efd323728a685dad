/*
 * Searches every active document of a workspace in one read transaction. Each document's search
 * text is kept in a cache that the handle's copies share, checked against a digest of its stored
 * rows. current_search_text either reuses the kept text or renders the rows again. A document that
 * fails becomes a warning instead of failing the search. The hits are sorted and cut to the
 * requested page, and once every entry has been visited the cache call is told to forget what it
 * did not see.
 */
#include "storage/ops/search.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/search_match.h"
#include "params/limits.h"
#include "storage/cache/registry_cache.h"
#include "storage/cache/search_cache.h"
#include "storage/docs/render_active_document.h"
#include "storage/handle/read_transaction.h"
#include "storage/handle/shared.h"
#include "storage/ops/item_warning.h"
#include "storage/ops/paging.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {
namespace {

// The search text of document id as its rows are stored now: the kept one when the
// rows read now have its digest, else rendered from the rows and kept. Failures are
// never kept, so a document that fails gives its error at every call.
Result<std::shared_ptr<const documents::SearchText>> current_search_text(storage::DocRowReader& reader,
                                                                         storage::RowsHasher& hasher,
                                                                         storage::SearchCache::Call& cached,
                                                                         std::string_view id) {
  // Stays empty when a warm cache's reader.digest gives no digest; the text is then rendered and
  // returned but not kept.
  std::optional<storage::RowsDigest> digest;
  // With entries kept, the digest is taken first, so a kept text with a matching digest returns
  // before the rows are read or rendered.
  if (!cached.cold()) {
    auto hashed = reader.digest(id, hasher);
    if (!hashed) return std::unexpected(hashed.error());
    digest = *hashed;
    if (digest) {
      if (auto kept = cached.find(id, *digest)) return kept;
    }
  }
  auto rows = reader.read(id);
  if (!rows) return std::unexpected(rows.error());
  // With nothing kept to compare against, the rows are read once and their copies hashed.
  if (cached.cold()) digest = storage::rows_digest(hasher, *rows);
  auto rendered = storage::render_stored_rows(id, *rows);
  if (!rendered) return std::unexpected(rendered.error());
  auto text = std::make_shared<const documents::SearchText>(documents::search_text(*rendered));
  // Only a text with a digest is stored, so a kept entry can always be checked against the rows of
  // a later call.
  if (digest) cached.store(id, *digest, text);
  return text;
}

}  // namespace

Result<nlohmann::json> search(const Storage& storage, std::string_view workspace_id, std::string_view query,
                              uint64_t offset, uint64_t limit, ReadWeighing* weighing) {
  if (limit == 0 || limit > limits::kSearchLimitMax) {
    return fail("limit must be between 1 and " OSTREL_TEXT(OSTREL_SEARCH_LIMIT_MAX));
  }
  auto needle = documents::search_needle(query);
  if (!needle) return std::unexpected(needle.error());
  Shared& shared = storage.shared();
  const WholeRead whole{std::nullopt, weighing};
  return with_read_transaction(storage, workspace_id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
    auto registry = load_workspace_registry(shared.registries, connection, workspace_id);
    if (!registry) return std::unexpected(registry.error());
    // The key joins the database file name and the workspace id with a NUL byte. A path cannot
    // hold a NUL, so the file name and the id never run into each other, and each file and
    // workspace pair gets its own entries.
    SearchCache::Call cached = shared.searches.call(connection.file_name() + '\0' + std::string(workspace_id));
    storage::DocRowReader reader(connection);
    storage::RowsHasher hasher;
    std::vector<documents::SearchHit> hits;
    nlohmann::json warnings = nlohmann::json::array();
    for (const nlohmann::json* entry : (*registry)->active) {
      // Every entry here is active already, so each document is rendered without
      // walking the registry again.
      const std::string& id = entry->at("id").get_ref<const std::string&>();
      // A failure inside current_search_text, caught by item_result, becomes a warning carrying
      // the document id, and the loop moves on to the next entry.
      auto text = storage::item_result([&] { return current_search_text(reader, hasher, cached, id); });
      if (!text) {
        warnings.push_back(storage::item_warning("documentId", id, text.error()));
        continue;
      }
      if (auto hit = documents::match_search_text(id, **text, *needle)) hits.push_back(std::move(*hit));
    }
    // Runs only after every active entry has gone through this call, so its view of which
    // documents were seen is complete.
    cached.forget_unseen();
    // Sorting comes before paging, so offset and limit address the whole ordered list of hits
    // rather than registry order.
    documents::sort_search_hits(hits);
    const storage::Page page = storage::page_of(hits.size(), offset, limit);
    nlohmann::json results = nlohmann::json::array();
    for (uint64_t i = page.begin; i < page.end; ++i) results.push_back(documents::search_hit_json(hits[i]));
    // True whenever any document failed, even when the returned page is full.
    const bool partial = !warnings.empty();
    nlohmann::json result{{"partial", partial},
                          {"query", query},
                          {"results", std::move(results)},
                          {"warnings", std::move(warnings)},
                          {"workspaceId", workspace_id}};
    storage::add_paging(result, page);
    return result;
  }, &whole);
}

}  // namespace storage

Result<nlohmann::json> Storage::search(std::string_view workspace_id, std::string_view query, uint64_t offset,
                                       uint64_t limit, ReadWeighing* weighing) const {
  return storage::search(*this, workspace_id, query, offset, limit, weighing);
}

}  // namespace ostrel
