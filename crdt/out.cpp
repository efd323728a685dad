/*
 * Builds Out values from branches, prints them and compares them. from_branch maps a branch's type
 * kind to the Out kind, folding XML hooks, subdocuments and undefined types into kUndefined while
 * still holding the branch.
 */
#include "crdt/out.h"

namespace crdt {

Out Out::from_branch(BranchPtr branch) {
  switch (branch->type_ref.kind) {
    case TypeKind::kText:
      return Out(Kind::kText, branch);
    case TypeKind::kArray:
      return Out(Kind::kArray, branch);
    case TypeKind::kMap:
      return Out(Kind::kMap, branch);
    case TypeKind::kXmlElement:
      return Out(Kind::kXmlElement, branch);
    case TypeKind::kXmlFragment:
      return Out(Kind::kXmlFragment, branch);
    case TypeKind::kXmlText:
      return Out(Kind::kXmlText, branch);
    case TypeKind::kXmlHook:
    case TypeKind::kSubDoc:
    case TypeKind::kUndefined:
      return Out(Kind::kUndefined, branch);
  }
  // Reached only for a type kind outside the listed enumerators.
  return Out(Kind::kUndefined, branch);
}

BranchPtr Out::as_branch() const {
  const BranchPtr* branch = std::get_if<BranchPtr>(&value_);
  return branch != nullptr ? *branch : nullptr;
}

// Only kAny prints a value. A default Out is kAny holding undefined, so it prints through Any, not
// as "UndefinedRef".
void Out::fmt(std::string& out) const {
  switch (kind_) {
    case Kind::kAny:
      as_any()->fmt(out);
      return;
    case Kind::kText:
      out += "TextRef";
      return;
    case Kind::kArray:
      out += "ArrayRef";
      return;
    case Kind::kMap:
      out += "MapRef";
      return;
    case Kind::kXmlElement:
      out += "XmlElementRef";
      return;
    case Kind::kXmlFragment:
      out += "XmlFragmentRef";
      return;
    case Kind::kXmlText:
      out += "XmlTextRef";
      return;
    case Kind::kSubDoc:
      out += "Doc(guid:" + *as_doc()->guid() + ")";
      return;
    case Kind::kUndefined:
      out += "UndefinedRef";
      return;
  }
}

// Variant equality needs the same alternative and equal contents, so two references are equal only
// when they hold the same BranchPtr.
bool operator==(const Out& a, const Out& b) { return a.kind_ == b.kind_ && a.value_ == b.value_; }

}  // namespace crdt
