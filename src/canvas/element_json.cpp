/*
 * Converts the canvas element map to JSON, either whole or trimmed to the keys listed in
 * kCheckedElementKeys, for the whole map or for one element. Each function opens its own read
 * transaction on doc and turns a crdt::Fault raised during conversion into an error result.
 */
#include "canvas/element_json.h"

#include <optional>
#include <string>

#include "crdt/fault.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"

namespace ostrel::canvas {

Result<nlohmann::json> element_map_json(const crdt::Doc& doc, const crdt::MapRef& elements) {
  const crdt::Transaction txn = doc.transact();
  // Stored content decides how deep shared types nest; a depth the conversion
  // refuses is this document's error, not a crash.
  try {
    return crdt::branch_to_json_value(elements.branch(), crdt::TypeKind::kMap, txn);
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

namespace {

nlohmann::json checked_json(const crdt::Out& element, const crdt::ReadTxn& txn) {
  // Elements that are not maps are converted whole; only maps are trimmed to the checked keys.
  if (element.kind() != crdt::Out::Kind::kMap) return crdt::out_to_json_value(element, txn);
  const crdt::MapRef map(element.as_branch());
  nlohmann::json kept = nlohmann::json::object();
  for (const std::string_view key : kCheckedElementKeys) {
    // A key the element lacks is left out rather than written as null, so a check can tell an
    // absent key from a null value.
    if (const std::optional<crdt::Out> value = map.get(txn, key)) {
      kept[std::string(key)] = crdt::out_to_json_value(*value, txn);
    }
  }
  return kept;
}

}  // namespace

Result<nlohmann::json> checked_element_map_json(const crdt::Doc& doc, const crdt::MapRef& elements) {
  const crdt::Transaction txn = doc.transact();
  try {
    nlohmann::json checked = nlohmann::json::object();
    crdt::visit_map_entries(elements.branch(), [&](std::string_view id, const crdt::Out* element) {
      // A null element pointer becomes JSON null, so every id of the map still appears.
      checked[std::string(id)] = element != nullptr ? checked_json(*element, txn) : nlohmann::json(nullptr);
    });
    return checked;
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

Result<nlohmann::json> checked_element_json(const crdt::Doc& doc, const crdt::MapRef& elements, std::string_view id) {
  const crdt::Transaction txn = doc.transact();
  const std::optional<crdt::Out> element = elements.get(txn, id);
  // An id the map does not hold yields JSON null as a success, not an error.
  if (!element) return nlohmann::json(nullptr);
  try {
    return checked_json(*element, txn);
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

}  // namespace ostrel::canvas
