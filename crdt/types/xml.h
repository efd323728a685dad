// XML shared types: elements (a tag, attributes and children), fragments
// (children only) and texts (formatted text with attributes). They are ordinary
// branches; this module fills new ones from their prelims and writes them as
// markup text, unescaped.

#ifndef CRDT_TYPES_XML_H_
#define CRDT_TYPES_XML_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/branch.h"
#include "crdt/shared_string.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"

namespace crdt {

class XmlChildPrelim;

// Attribute name -> value, in the order first set.
class XmlAttributesPrelim {
 public:
  using Entry = std::pair<SharedString, std::string>;

  // Sets name to value, replacing a value set before under the same name.
  void set(std::string_view name, std::string value);
  const std::vector<Entry>& entries() const { return entries_; }

  // Inserts every attribute into branch's key map. Faults with "Cannot insert
  // empty value" when an attribute yields no item.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  std::vector<Entry> entries_;
};

// A new XML element: tag name, attributes and children.
class XmlElementPrelim {
 public:
  // Overloads, not a defaulted vector: a default argument would need the child type
  // complete here.
  explicit XmlElementPrelim(std::string_view tag, XmlAttributesPrelim attributes = {});
  explicit XmlElementPrelim(std::string_view tag, XmlAttributesPrelim attributes,
                            std::vector<XmlChildPrelim> children);

  const SharedString& tag() const { return tag_; }
  // A new element branch, filled once its item is integrated.
  Prelim into_prelim() &&;
  // Inserts the attributes, then appends the children.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  SharedString tag_;
  XmlAttributesPrelim attributes_;
  std::vector<XmlChildPrelim> children_;
};

// A new XML fragment: children only.
class XmlFragmentPrelim {
 public:
  XmlFragmentPrelim();
  explicit XmlFragmentPrelim(std::vector<XmlChildPrelim> children);

  Prelim into_prelim() &&;
  // Appends the children.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  std::vector<XmlChildPrelim> children_;
};

// A new XML text: attributes and delta steps as for a text.
class XmlDeltaPrelim {
 public:
  explicit XmlDeltaPrelim(XmlAttributesPrelim attributes = {},
                          std::vector<DeltaPrelim::Step> steps = {});

  Prelim into_prelim() &&;
  // Inserts the attributes, then runs the steps from the start of the text.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  XmlAttributesPrelim attributes_;
  DeltaPrelim delta_;
};

// One child of an XML element or fragment.
class XmlChildPrelim {
 public:
  XmlChildPrelim(XmlDeltaPrelim text) : value_(std::move(text)) {}           // NOLINT
  XmlChildPrelim(XmlElementPrelim element) : value_(std::move(element)) {}   // NOLINT
  XmlChildPrelim(XmlFragmentPrelim fragment) : value_(std::move(fragment)) {}  // NOLINT

  // A nested type of the child's kind, filled once its item is integrated.
  Prelim into_prelim() &&;

 private:
  std::variant<XmlDeltaPrelim, XmlElementPrelim, XmlFragmentPrelim> value_;
};

// Inserts child at index of branch's sequence, counting live countable items in
// the document's offset kind, and returns its item. Faults with "Cannot insert
// item at index over the length of an array" when index > branch->block_len.
ItemPtr insert_at_index(BranchPtr branch, TransactionMut& txn, uint32_t index,
                        XmlChildPrelim child);

// Handle of an XML element; valid while its branch exists.
class XmlElementRef {
 public:
  explicit XmlElementRef(BranchPtr branch) : branch_(branch) {}
  BranchPtr branch() const { return branch_; }

  // "<tag name="value"...>children</tag>", attributes in the key map's order.
  // Faults with "XmlElement tag was not defined" unless the branch is an element.
  std::string get_string(const ReadTxn& txn) const;

 private:
  BranchPtr branch_;
};

// Handle of an XML fragment.
class XmlFragmentRef {
 public:
  explicit XmlFragmentRef(BranchPtr branch) : branch_(branch) {}
  BranchPtr branch() const { return branch_; }

  // The markup of the children, one after the other.
  std::string get_string(const ReadTxn& txn) const;

 private:
  BranchPtr branch_;
};

// Handle of an XML text.
class XmlTextRef {
 public:
  explicit XmlTextRef(BranchPtr branch) : branch_(branch) {}
  BranchPtr branch() const { return branch_; }

  // The text from first on, each chunk enclosed in tags named by its formatting
  // attributes (opened in name order, closed in reverse); a map value's entries
  // become the tag's attributes.
  static std::string get_string_fragment(ItemPtr first);

 private:
  BranchPtr branch_;
};

}  // namespace crdt

#endif  // CRDT_TYPES_XML_H_
