#include "canvas/element_listing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/element_store.h"
#include "crdt/fault.h"
#include "crdt/branch.h"
#include "crdt/out.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/map.h"
#include "support/json_writer.h"

namespace ostrel::canvas {
namespace {

struct Entry {
  std::string index;
  std::string_view id;  // the map's own key, alive as long as the document
};

// The "index" the element's JSON would hold as a string, read without converting the
// rest of the element.
std::string layer_index(const crdt::Out* element, const crdt::ReadTxn& txn) {
  if (element == nullptr) return {};
  if (element->kind() == crdt::Out::Kind::kMap) {
    const std::optional<crdt::Out> index = crdt::MapRef(element->as_branch()).get(txn, "index");
    if (!index) return {};
    nlohmann::json value = crdt::out_to_json_value(*index, txn);
    return value.is_string() ? std::move(value.get_ref<std::string&>()) : std::string();
  }
  if (const crdt::Any* plain = element->as_any()) {
    const crdt::Any* index = plain->get("index");
    if (index != nullptr && index->is_string()) return *index->as_string();
  }
  return {};
}

}  // namespace

Result<size_t> write_element_listing(const crdt::Doc& doc, TextChunks& out) {
  auto element_map = elements(doc);
  if (!element_map) return std::unexpected(element_map.error());
  const crdt::Transaction txn = doc.transact();
  std::vector<Entry> entries;
  entries.reserve(element_map->branch()->map.size());
  // Stored content decides how deep shared types nest; a depth the conversion
  // refuses is this document's error, not a crash. The whole map is checked first,
  // as converting it in one piece would, so that nothing is written on failure.
  try {
    crdt::check_json_depth(element_map->branch(), crdt::TypeKind::kMap, txn);
    crdt::visit_map_entries(element_map->branch(), [&](std::string_view id, const crdt::Out* element) {
      entries.push_back(Entry{layer_index(element, txn), id});
    });
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    if (a.index != b.index) return a.index < b.index;
    return a.id < b.id;
  });

  out.append("[");
  for (size_t i = 0; i < entries.size(); ++i) {
    // Looked up again rather than kept, as a board holds many elements.
    const std::optional<crdt::Out> element = element_map->get(txn, entries[i].id);
    nlohmann::json item{{"id", entries[i].id},
                        {"properties", element ? crdt::out_to_json_value(*element, txn) : nullptr}};
    if (i > 0) out.append(",");
    out.append(write_json(item));
  }
  out.append("]");
  return entries.size();
}

}  // namespace ostrel::canvas
