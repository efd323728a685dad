// Test support: small in-memory canvas documents, a page and its surface block with
// the element container in the wrapped or the bare form, built in one call, and
// helpers that place raw elements and blocks beside them and read a listing back.

#ifndef OSTREL_TESTS_CANVAS_CANVAS_DOC_H_
#define OSTREL_TESTS_CANVAS_CANVAS_DOC_H_

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crdt/any.h"
#include "crdt/doc.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/input.h"
#include "crdt/types/map.h"

namespace ostrel::canvas::testing {

enum class Container { kWrapped, kBare };

struct CanvasDoc {
  crdt::Doc doc;
  crdt::MapRef blocks;
  crdt::MapRef elements;  // the map the elements live in
};

// "blocks" holding the page "page" over the surface "surface", whose "sys:children"
// lists children; the surface's "prop:elements" in the chosen form, empty.
inline CanvasDoc canvas_doc(Container container = Container::kWrapped, const std::vector<std::string>& children = {}) {
  crdt::Doc doc;
  const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
  crdt::TransactionMut txn = doc.transact_mut();
  blocks.insert(txn, "page",
                crdt::MapPrelim{{"sys:id", crdt::Any("page")},
                                {"sys:flavour", crdt::Any("ostrel:page")},
                                {"sys:children", crdt::ArrayPrelim{crdt::Any("surface")}}});
  std::vector<crdt::In> child_ids;
  for (const std::string& child : children) child_ids.emplace_back(crdt::Any(child));
  const crdt::MapRef surface =
      blocks.insert(txn, "surface",
                    crdt::MapPrelim{{"sys:id", crdt::Any("surface")},
                                    {"sys:flavour", crdt::Any("ostrel:surface")},
                                    {"sys:children", crdt::ArrayPrelim(std::move(child_ids))}});
  const crdt::MapRef container_map = surface.insert(txn, "prop:elements", crdt::MapPrelim());
  if (container == Container::kBare) return CanvasDoc{doc, blocks, container_map};
  container_map.insert(txn, "type", "$gantrix:internal:native$");
  const crdt::MapRef value = container_map.insert(txn, "value", crdt::MapPrelim());
  return CanvasDoc{doc, blocks, value};
}

// Puts a shared map of the given entries under id in map.
inline void put_map(const crdt::Doc& doc, const crdt::MapRef& map, const std::string& id, crdt::MapPrelim entries) {
  crdt::TransactionMut txn = doc.transact_mut();
  map.insert(txn, id, std::move(entries));
}

// A block map under id in "blocks", with a flavour and, when given, a "prop:index".
inline void put_block(const CanvasDoc& canvas, const std::string& id, const std::string& flavour,
                      const std::optional<std::string>& index = std::nullopt) {
  crdt::MapPrelim entries{{"sys:id", crdt::Any(id)}, {"sys:flavour", crdt::Any(flavour)}};
  if (index) entries.insert("prop:index", crdt::Any(*index));
  put_map(canvas.doc, canvas.blocks, id, std::move(entries));
}

// The "id" of each item of a listing, in order.
inline std::vector<std::string> listed_ids(const nlohmann::json& items) {
  std::vector<std::string> out;
  for (const nlohmann::json& item : items) out.push_back(item["id"]);
  return out;
}

}  // namespace ostrel::canvas::testing

// The edit tests build the same documents.
namespace ostrel::edit {
using canvas::testing::canvas_doc;
using canvas::testing::CanvasDoc;
using canvas::testing::Container;
using canvas::testing::listed_ids;
using canvas::testing::put_block;
using canvas::testing::put_map;
}  // namespace ostrel::edit

#endif  // OSTREL_TESTS_CANVAS_CANVAS_DOC_H_
