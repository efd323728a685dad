/*
 * Turns In values into item content in two stages. into_prelim makes a new empty branch whose type
 * reference matches the kind, plus a fill step capturing a copy of the In. Once the item holding
 * that branch is integrated, the step calls In::integrate, which hands the branch to the matching
 * prelim to fill. Plain Any values skip both stages and become their own content.
 */
#include "crdt/types/input.h"

#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/types/xml.h"

namespace crdt {

In::In(DeltaPrelim text) : value_(std::make_shared<const DeltaPrelim>(std::move(text))) {}
In::In(ArrayPrelim array) : value_(std::make_shared<const ArrayPrelim>(std::move(array))) {}
In::In(MapPrelim map) : value_(std::make_shared<const MapPrelim>(std::move(map))) {}
In::In(XmlElementPrelim element)
    : value_(std::make_shared<const XmlElementPrelim>(std::move(element))) {}
In::In(XmlFragmentPrelim fragment)
    : value_(std::make_shared<const XmlFragmentPrelim>(std::move(fragment))) {}
In::In(XmlDeltaPrelim text) : value_(std::make_shared<const XmlDeltaPrelim>(std::move(text))) {}

Prelim In::into_prelim() const {
  TypeRef type_ref;
  switch (kind()) {
    case Kind::kAny:
      return Prelim(std::get<Any>(value_));
    case Kind::kText:
      type_ref = TypeRef::text();
      break;
    case Kind::kArray:
      type_ref = TypeRef::array();
      break;
    case Kind::kMap:
      type_ref = TypeRef::map();
      break;
    case Kind::kXmlElement:
      // An XML element's tag goes into its type reference, so the new branch carries it from
      // creation.
      type_ref = TypeRef::xml_element(
          std::get<std::shared_ptr<const XmlElementPrelim>>(value_)->tag());
      break;
    case Kind::kXmlFragment:
      type_ref = TypeRef::xml_fragment();
      break;
    case Kind::kXmlText:
      type_ref = TypeRef::xml_text();
      break;
    case Kind::kSubDoc:
      type_ref = TypeRef::subdoc();
      break;
  }
  // Copying this In into the lambda copies only shared pointers for prelim kinds, so the step
  // stays usable after this In is gone.
  return Prelim(
      ItemContent::type(Branch::make(std::move(type_ref))),
      [value = *this](TransactionMut& txn, BranchPtr branch) { value.integrate(txn, branch); });
}

void In::integrate(TransactionMut& txn, BranchPtr branch) const {
  switch (kind()) {
    case Kind::kText:
      std::get<std::shared_ptr<const DeltaPrelim>>(value_)->integrate(txn, branch);
      break;
    case Kind::kArray:
      std::get<std::shared_ptr<const ArrayPrelim>>(value_)->integrate(txn, branch);
      break;
    case Kind::kMap:
      std::get<std::shared_ptr<const MapPrelim>>(value_)->integrate(txn, branch);
      break;
    case Kind::kXmlElement:
      std::get<std::shared_ptr<const XmlElementPrelim>>(value_)->integrate(txn, branch);
      break;
    case Kind::kXmlFragment:
      std::get<std::shared_ptr<const XmlFragmentPrelim>>(value_)->integrate(txn, branch);
      break;
    case Kind::kXmlText:
      std::get<std::shared_ptr<const XmlDeltaPrelim>>(value_)->integrate(txn, branch);
      break;
    // A plain value never gets a branch, and a subdocument's branch is left empty here.
    case Kind::kAny:
    case Kind::kSubDoc:
      break;
  }
}

}  // namespace crdt
