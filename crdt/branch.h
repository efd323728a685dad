// Branches: the node behind every shared type (map, array, text, XML). A branch
// holds its kind, the first item of its sequence, the current item of each map
// key, its lengths and its owning item. Root branches belong to the store, nested
// ones to the content of their item; BranchPtr never owns.

#ifndef CRDT_BRANCH_H_
#define CRDT_BRANCH_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "crdt/event.h"
#include "crdt/shared_string.h"

namespace crdt {

struct Item;
using ItemPtr = Item*;
struct Branch;
using BranchPtr = Branch*;

// The kind of a shared type; the numbers are those of the update format.
enum class TypeKind : uint8_t {
  kArray = 0,
  kMap = 1,
  kText = 2,
  kXmlElement = 3,
  kXmlFragment = 4,
  kXmlHook = 5,
  kXmlText = 6,
  kSubDoc = 9,
  kUndefined = 15,
};

// A type kind, with the tag name for an XML element.
struct TypeRef {
  TypeKind kind = TypeKind::kUndefined;
  SharedString tag;  // XML elements only

  static TypeRef array() { return {TypeKind::kArray, nullptr}; }
  static TypeRef map() { return {TypeKind::kMap, nullptr}; }
  static TypeRef text() { return {TypeKind::kText, nullptr}; }
  static TypeRef xml_element(SharedString tag) { return {TypeKind::kXmlElement, std::move(tag)}; }
  static TypeRef xml_fragment() { return {TypeKind::kXmlFragment, nullptr}; }
  static TypeRef xml_hook() { return {TypeKind::kXmlHook, nullptr}; }
  static TypeRef xml_text() { return {TypeKind::kXmlText, nullptr}; }
  static TypeRef subdoc() { return {TypeKind::kSubDoc, nullptr}; }
  static TypeRef undefined() { return {TypeKind::kUndefined, nullptr}; }

  friend bool operator==(const TypeRef& a, const TypeRef& b) {
    return a.kind == b.kind && shared_string_eq(a.tag, b.tag);
  }
};

// One step of a path between branches: the map key of the step's item, or the
// position of the step's item in its parent's sequence (in clock units).
using PathSegment = std::variant<SharedString, uint32_t>;
// The steps from an ancestor down to a branch, the ancestor's step first.
using Path = std::deque<PathSegment>;

// Key -> the item holding the key's current value (the right end of its chain).
using KeyMap = std::unordered_map<SharedString, ItemPtr, SharedStringHash, SharedStringEq>;

// A remembered place in a branch's sequence: an item and the live content units
// (in the document's offset kind) before it, so that a position search walks from
// the place of the last edit instead of from the first item. Any change that could
// move the count or free the item clears it; an edit that knows it left the count
// in place may keep it.
struct SequenceMarker {
  ItemPtr item = nullptr;  // none: no place remembered
  uint32_t index = 0;
};

struct Branch {
  TypeRef type_ref;
  ItemPtr start = nullptr;  // leftmost item of the sequence, live or deleted
  KeyMap map;
  uint32_t block_len = 0;    // live countable sequence items, in clock units
  uint32_t content_len = 0;  // the same, in the document's offset kind
  ItemPtr item = nullptr;    // owning item; none for a root type
  SharedString name;         // root name
  bool holds_formatting = false;
  SequenceMarker marker;
  std::unique_ptr<BranchObservers> observers;  // made on first subscription

  // Branch::new: an empty branch of the given kind.
  static std::unique_ptr<Branch> make(TypeRef type_ref);

  // The item under key (live or deleted), or none.
  ItemPtr get(std::string_view key) const;

  // "<client#clock>" of the owning item, else "'name'"; faults with
  // "Could not get ID for branch" when there is neither.
  std::string debug_string() const;

  // The steps from ancestor down to target; from target's root when ancestor is
  // not an ancestor of target. Faults when an item on the way has no branch parent.
  static Path relative_path(BranchPtr ancestor, BranchPtr target);
};

}  // namespace crdt

#endif  // CRDT_BRANCH_H_
