// In: a value of any kind that can be inserted into a shared type: a plain Any, a
// new text (as delta steps), a new array, a new map, new XML or a subdocument. Shared-type
// values become an item holding a new branch, which is filled once that item is
// integrated.

#ifndef CRDT_TYPES_INPUT_H_
#define CRDT_TYPES_INPUT_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "crdt/any.h"
#include "crdt/doc.h"
#include "crdt/transact.h"

namespace crdt {

class ArrayPrelim;
class DeltaPrelim;
class MapPrelim;
class XmlDeltaPrelim;
class XmlElementPrelim;
class XmlFragmentPrelim;

class In {
 public:
  enum class Kind : uint8_t {
    kAny,
    kText,
    kArray,
    kMap,
    kXmlElement,
    kXmlFragment,
    kXmlText,
    kSubDoc,
  };

  // Null.
  In() = default;
  In(Any value) : value_(std::move(value)) {}  // NOLINT: a value type converts implicitly
  // Every plain value that makes an Any (texts, numbers, bools, arrays, maps).
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, Any> &&
             !std::same_as<std::remove_cvref_t<T>, In> && std::constructible_from<Any, T>)
  In(T&& value) : value_(Any(std::forward<T>(value))) {}  // NOLINT
  In(DeltaPrelim text);                                    // NOLINT
  In(ArrayPrelim array);                                   // NOLINT
  In(MapPrelim map);                                       // NOLINT
  In(XmlElementPrelim element);                            // NOLINT
  In(XmlFragmentPrelim fragment);                          // NOLINT
  In(XmlDeltaPrelim text);                                 // NOLINT
  In(Doc subdoc) : value_(std::move(subdoc)) {}            // NOLINT

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The plain value, or nullptr for the other kinds.
  const Any* as_any() const { return std::get_if<Any>(&value_); }

  // The content of a new item: the Any itself, or a new branch of the value's
  // kind that the returned step fills after the item is integrated. A
  // subdocument becomes an empty nested type of kind subdocument.
  Prelim into_prelim() const;

  // Fills a branch made for this value: the text's steps, the array's elements,
  // the map's entries or the XML's attributes and children; nothing for plain
  // values and subdocuments.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  // Nested prelims are immutable once wrapped, so copies share them.
  std::variant<Any, std::shared_ptr<const DeltaPrelim>, std::shared_ptr<const ArrayPrelim>,
               std::shared_ptr<const MapPrelim>, std::shared_ptr<const XmlElementPrelim>,
               std::shared_ptr<const XmlFragmentPrelim>, std::shared_ptr<const XmlDeltaPrelim>, Doc>
      value_;
};

}  // namespace crdt

#endif  // CRDT_TYPES_INPUT_H_
