/*
 * Lists workspaces, and the documents of one workspace, as JSON, each read inside a read
 * transaction. The workspace listing reads every discovered workspace in its own transaction and
 * turns a failure, including an engine fault while loading meta, into a warning so that the others
 * still list. The document listing loads the cached registry and primary modes, cuts a page of the
 * active entries with page_of, summarises each with document_summary and adds the paging fields.
 */
#include "storage/ops/listing.h"

#include "params/limits.h"
#include "storage/cache/modes_cache.h"
#include "storage/cache/registry_cache.h"
#include "storage/docs/active_pages.h"
#include "storage/docs/primary_mode.h"
#include "storage/docs/workspace_meta.h"
#include "storage/handle/read_transaction.h"
#include "storage/handle/shared.h"
#include "storage/ops/item_warning.h"
#include "storage/ops/paging.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {

Result<nlohmann::json> list_workspaces(const Storage& storage, const MetaLoader& load_meta) {
  auto discovered = storage.discover();
  if (!discovered) return std::unexpected(discovered.error());
  nlohmann::json workspaces = nlohmann::json::array();
  nlohmann::json warnings = nlohmann::json::array();
  for (const Workspace& workspace : *discovered) {
    // One transaction per workspace, so an unreadable workspace becomes a warning instead of
    // ending the listing.
    auto listed = with_read_transaction(storage, workspace.id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
      auto meta = item_result([&] { return load_meta(connection, workspace.id); });
      if (!meta) return std::unexpected(meta.error());
      // documentCount counts active entries only.
      auto active = active_pages(*meta);
      if (!active) return std::unexpected(active.error());
      const auto name = meta->find("name");
      // A meta without "name" gives a null name.
      return nlohmann::json{{"id", workspace.id},
                            {"name", name != meta->end() ? *name : nlohmann::json(nullptr)},
                            {"documentCount", active->size()}};
    });
    if (listed) {
      workspaces.push_back(std::move(*listed));
    } else {
      warnings.push_back(item_warning("workspaceId", workspace.id, listed.error()));
    }
  }
  return nlohmann::json{{"warnings", std::move(warnings)},
                        {"workspaces", std::move(workspaces)},
                        {"writesEnabled", storage.writes_enabled()}};
}

nlohmann::json document_summary(const nlohmann::json& entry, const PrimaryModes& modes) {
  const auto copy = [&entry](const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() ? *found : nlohmann::json(nullptr);
  };
  const std::string& id = entry.at("id").get_ref<const std::string&>();
  const auto title = entry.find("title");
  // A missing, non-string or empty title is shown as "Untitled".
  const bool titled = title != entry.end() && title->is_string() && !title->get_ref<const std::string&>().empty();
  // Filled key by key: a braced list builds every pair as an array first, which made
  // the summaries most of a listing's time.
  nlohmann::json summary(nlohmann::json::value_t::object);
  nlohmann::json::object_t& fields = summary.get_ref<nlohmann::json::object_t&>();
  fields.emplace("createdAt", copy("createDate"));
  fields.emplace("id", id);
  fields.emplace("mode", modes.of(id));
  fields.emplace("title", titled ? *title : nlohmann::json("Untitled"));
  fields.emplace("updatedAt", copy("updatedDate"));
  return summary;
}

}  // namespace storage

Result<nlohmann::json> Storage::list_documents(std::string_view workspace_id, uint64_t offset,
                                               uint64_t limit) const {
  // Checked before any transaction is opened.
  if (limit == 0 || limit > limits::kListLimitMax) {
    return fail("limit must be between 1 and " OSTREL_TEXT(OSTREL_LIST_LIMIT_MAX));
  }
  storage::Shared& shared = *shared_;
  return storage::with_read_transaction(*this, workspace_id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
    auto registry = storage::load_workspace_registry(shared.registries, connection, workspace_id);
    if (!registry) return std::unexpected(registry.error());
    const std::vector<const nlohmann::json*>& active = (*registry)->active;
    // Loaded on every call, even for an empty page: a broken one fails the listing.
    auto modes = storage::load_primary_modes(shared.modes, connection);
    if (!modes) return std::unexpected(modes.error());
    // With 10 active entries, offset 8 and limit 5, the page is entries 8 and 9, hasMore is false
    // and nextOffset is null.
    const storage::Page page = storage::page_of(active.size(), offset, limit);
    nlohmann::json documents = nlohmann::json::array();
    documents.get_ref<nlohmann::json::array_t&>().reserve(page.end - page.begin);
    // Entries are summarised in registry order.
    for (uint64_t i = page.begin; i < page.end; ++i) {
      documents.push_back(storage::document_summary(*active[i], **modes));
    }
    nlohmann::json result{{"documents", std::move(documents)}, {"workspaceId", workspace_id}};
    storage::add_paging(result, page);
    return result;
  });
}

Result<nlohmann::json> Storage::list_workspaces() const {
  return storage::list_workspaces(*this, storage::load_workspace_meta);
}

}  // namespace ostrel
