/*
 * Locates a canvas's element map and creates or edits elements in it. elements() scans the root
 * "blocks" map for the block whose "sys:flavour" reads as the surface flavour, then takes that
 * block's "prop:elements": either the element map itself, or a wrapper map whose "value" holds it.
 * upsert() takes the handle that elements() returned. In one write transaction it creates a
 * missing element or vets an existing one, then copies each property in, sending "text" through
 * write_label.
 */
#include "canvas/element_store.h"

#include <optional>
#include <string>
#include <utility>

#include "crdt/any.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"

namespace ostrel::canvas {
namespace {

bool is_map(const std::optional<crdt::Out>& value) { return value && value->kind() == crdt::Out::Kind::kMap; }

// Writes the label into the element's shared text, keeping the text it already has.
Result<void> write_label(crdt::TransactionMut& txn, const crdt::MapRef& element, std::string_view id,
                         const nlohmann::json& value) {
  if (!value.is_string()) return fail("Invalid label");
  const std::string& label = value.get_ref<const std::string&>();
  const std::optional<crdt::Out> current = element.get(txn, "text");
  if (!current) {
    element.insert(txn, "text", crdt::TextPrelim(label));
    return {};
  }
  // A plain value already stored under "text" is refused rather than overwritten by a shared text.
  if (current->kind() != crdt::Out::Kind::kText) {
    return fail("Unsupported non-Y.Text label on element: " + std::string(id));
  }
  const crdt::TextRef text(current->as_branch());
  // Clearing the whole length and inserting at 0 replaces the content, while the same shared text
  // stays under "text".
  text.remove_range(txn, 0, text.len(txn));
  text.insert(txn, 0, label);
  return {};
}

}  // namespace

Result<crdt::MapRef> elements(const crdt::Doc& doc) {
  const crdt::Transaction txn = doc.transact();
  const crdt::BranchPtr blocks = txn.store().get_root_type("blocks");
  if (blocks == nullptr) return fail("Missing blocks");

  std::optional<crdt::MapRef> surface;
  // Every block is checked, not only up to the first match, so that two surfaces are refused as
  // well as none.
  int surfaces = 0;
  for (const auto& [id, block] : crdt::MapRef(blocks).iter(txn)) {
    if (block.kind() != crdt::Out::Kind::kMap) continue;
    const crdt::MapRef map(block.as_branch());
    const std::optional<crdt::Out> flavour = map.get(txn, "sys:flavour");
    if (flavour && flavour->to_string(txn) == "ostrel:surface") {
      ++surfaces;
      surface = map;
    }
  }
  if (surfaces != 1) return fail("Expected exactly one Ostrel surface");

  const std::optional<crdt::Out> container = surface->get(txn, "prop:elements");
  if (!is_map(container)) return fail("Unsupported native surface element container");
  const crdt::MapRef container_map(container->as_branch());
  const std::optional<crdt::Out> type = container_map.get(txn, "type");
  // A container without "type" is taken as the element map itself; one that has a "type" must be
  // the wrapper.
  if (!type) return container_map;
  if (type->to_string(txn) != kNativeWrapperType) return fail("Unsupported surface wrapper");
  const std::optional<crdt::Out> value = container_map.get(txn, "value");
  if (!is_map(value)) return fail("Native surface wrapper has no Y.Map value");
  return crdt::MapRef(value->as_branch());
}

Result<void> upsert(const crdt::Doc& doc, const crdt::MapRef& elements, std::string_view id,
                    nlohmann::json props) {
  // A LayerKeys made for this one call only, so it serves no other writes.
  LayerKeys keys;
  return upsert(doc, elements, id, std::move(props), keys);
}

Result<void> upsert(const crdt::Doc& doc, const crdt::MapRef& elements, std::string_view id, nlohmann::json props,
                    LayerKeys& keys) {
  crdt::TransactionMut txn = doc.transact_mut();
  const std::optional<crdt::Out> existing = elements.get(txn, id);
  std::optional<crdt::MapRef> element;
  if (!existing) {
    // The index is drawn before anything is inserted, so a failure here leaves the map untouched.
    auto index = keys.next(txn, elements);
    if (!index) return std::unexpected(index.error());
    element = elements.insert(txn, id, crdt::MapPrelim());
    element->insert(txn, "index", *index);
    element->insert(txn, "seed", crdt::Any::integer(1));
  } else if (existing->kind() == crdt::Out::Kind::kMap) {
    element = crdt::MapRef(existing->as_branch());
    const std::optional<crdt::Out> type = element->get(txn, "type");
    // When props is no object there is no "type" to match, so an existing element is refused here,
    // and a new one reaches the object check below.
    const auto wanted = props.is_object() ? props.find("type") : props.end();
    const bool same_type = type && wanted != props.end() && wanted->is_string() &&
                           type->to_string(txn) == wanted->get_ref<const std::string&>();
    if (!same_type) return fail("Element ID exists with a different type: " + std::string(id));
    const std::optional<crdt::Out> locked = element->get(txn, "lockedBySelf");
    // The lock counts only when its value reads as the text "true".
    if (locked && locked->to_string(txn) == "true") return fail("Element is locked: " + std::string(id));
  } else {
    return fail("Unsupported surface element: " + std::string(id));
  }

  if (!props.is_object()) return fail("Invalid element properties");
  for (auto& [key, value] : props.items()) {
    if (key == "text") {
      if (auto written = write_label(txn, *element, id, value); !written) return written;
      continue;
    }
    // Each key is written as soon as it is read. A value that cannot be converted stops the loop,
    // and the keys before it stay stored, because the transaction still commits.
    auto plain = crdt::any_from_json_value(std::move(value));
    if (!plain) return fail(plain.error().to_string());
    element->insert(txn, key, std::move(*plain));
  }
  return {};
}

}  // namespace ostrel::canvas
