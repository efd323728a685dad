#include "storage/primary_mode.h"

#include <vector>

#include "crdt/out.h"
#include "crdt/transaction.h"
#include "crdt/types/map.h"
#include "storage/doc_rows.h"
#include "storage/load_doc.h"
#include "storage/row_cache.h"

namespace ostrel::storage {
namespace {

// A few workspaces' worth: each entry holds the rows and one string pair per document.
constexpr size_t kCachedWorkspaces = 4;

RowCache<PrimaryModes>& modes_cache() {
  static RowCache<PrimaryModes> cache(kCachedWorkspaces);
  return cache;
}

}  // namespace

std::string primary_mode(const std::optional<crdt::Doc>& properties, std::string_view doc_id) {
  if (!properties) return "page";
  const crdt::Transaction txn = properties->transact();
  const crdt::BranchPtr root = txn.store().get_root_type(doc_id);
  if (root == nullptr) return "page";
  const std::optional<crdt::Out> mode = crdt::MapRef(root).get(txn, "primaryMode");
  if (!mode) return "page";
  return mode->to_string(txn);
}

PrimaryModes::PrimaryModes(const std::optional<crdt::Doc>& properties) {
  if (!properties) return;
  std::vector<std::string> names;
  {
    const crdt::Transaction txn = properties->transact();
    for (const auto& [name, root] : txn.store().types) names.push_back(*name);
  }
  // Each mode as primary_mode gives it, so sharing changes no answer.
  for (std::string& name : names) {
    std::string mode = primary_mode(properties, name);
    modes_.emplace(std::move(name), std::move(mode));
  }
}

std::string PrimaryModes::of(std::string_view doc_id) const {
  const auto found = modes_.find(doc_id);
  return found != modes_.end() ? found->second : "page";
}

Result<std::shared_ptr<const PrimaryModes>> load_primary_modes(sqlite::Connection& connection) {
  auto rows = read_doc_rows(connection, kDocPropertiesId);
  if (!rows) return std::unexpected(rows.error());
  std::string key = connection.file_name();
  if (auto cached = modes_cache().find(key, *rows)) return cached;
  auto properties = build_doc(kDocPropertiesId, *rows);
  if (!properties) return std::unexpected(properties.error());
  auto modes = std::make_shared<const PrimaryModes>(*properties);
  modes_cache().store(std::move(key), std::move(*rows), modes);
  return modes;
}

}  // namespace ostrel::storage
