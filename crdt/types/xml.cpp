/*
 * Builds XML shared types from prelims and writes them back out as markup. An element prelim first
 * sets its attributes in the branch's key map, then appends its children one by one at the end;
 * each child becomes an element, fragment or delta text by the same route. A delta text runs its
 * steps after its attributes. insert_at_index places one child among the countable items,
 * splitting an item when the index falls inside it. Markup is written with an explicit stack of
 * frames, one per open element or fragment, and texts render their formatted chunks as tags named
 * after the attributes.
 */
#include "crdt/types/xml.h"

#include <algorithm>
#include <optional>

#include "crdt/block.h"
#include "crdt/block_iter.h"
#include "crdt/fault.h"
#include "crdt/out.h"
#include "crdt/store.h"
#include "crdt/types/map.h"

namespace crdt {

namespace {

bool is_xml(TypeKind kind) {
  return kind == TypeKind::kXmlElement || kind == TypeKind::kXmlFragment ||
         kind == TypeKind::kXmlText;
}

// Appends every child as the prelim of its kind at the end of branch.
void append_children(TransactionMut& txn, BranchPtr branch,
                     const std::vector<XmlChildPrelim>& children) {
  // Each child goes at the current block_len, so children keep their order. A null item, or one
  // that is not an XML branch, faults.
  for (const XmlChildPrelim& child : children) {
    ItemPtr item = insert_at_index(branch, txn, branch->block_len, child);
    if (item == nullptr) fault("Cannot insert an XML child without content");
    BranchPtr nested = item->content.as_branch();
    if (nested == nullptr || !is_xml(nested->type_ref.kind)) {
      fault("Defect: inserted XML element returned primitive value block");
    }
  }
}

}  // namespace

// Prelims

void XmlAttributesPrelim::set(std::string_view name, std::string value) {
  // A name already present has its value replaced in place, so entries keep the order in which
  // names were first set.
  for (Entry& entry : entries_) {
    if (*entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(make_shared_string(name), std::move(value));
}

void XmlAttributesPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  for (const auto& [name, value] : entries_) {
    ItemPosition position;
    position.parent = TypePtr::branch(branch);
    // The new item's left is the current item under this name, if any, so the value is placed
    // after it in the key map.
    position.left = branch->get(*name);
    if (txn.create_item(position, Prelim(value), name) == nullptr) {
      fault("Cannot insert empty value");
    }
  }
}

// Same as the full constructor with no children.
XmlElementPrelim::XmlElementPrelim(std::string_view tag, XmlAttributesPrelim attributes)
    : XmlElementPrelim(tag, std::move(attributes), {}) {}

XmlElementPrelim::XmlElementPrelim(std::string_view tag, XmlAttributesPrelim attributes,
                                   std::vector<XmlChildPrelim> children)
    : tag_(make_shared_string(tag)),
      attributes_(std::move(attributes)),
      children_(std::move(children)) {}

// The callback owns the moved prelim and fills the new element branch once its item is integrated.
Prelim XmlElementPrelim::into_prelim() && {
  std::unique_ptr<Branch> branch = Branch::make(TypeRef::xml_element(tag_));
  return Prelim(ItemContent::type(std::move(branch)),
                [prelim = std::move(*this)](TransactionMut& txn, BranchPtr b) {
                  prelim.integrate(txn, b);
                });
}

void XmlElementPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  // Attributes go first, into the key map; children then fill the sequence.
  attributes_.integrate(txn, branch);
  append_children(txn, branch, children_);
}

XmlFragmentPrelim::XmlFragmentPrelim() = default;

XmlFragmentPrelim::XmlFragmentPrelim(std::vector<XmlChildPrelim> children)
    : children_(std::move(children)) {}

Prelim XmlFragmentPrelim::into_prelim() && {
  return Prelim(ItemContent::type(Branch::make(TypeRef::xml_fragment())),
                [prelim = std::move(*this)](TransactionMut& txn, BranchPtr b) {
                  prelim.integrate(txn, b);
                });
}

void XmlFragmentPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  append_children(txn, branch, children_);
}

XmlDeltaPrelim::XmlDeltaPrelim(XmlAttributesPrelim attributes,
                               std::vector<DeltaPrelim::Step> steps)
    : attributes_(std::move(attributes)), delta_(std::move(steps)) {}

Prelim XmlDeltaPrelim::into_prelim() && {
  return Prelim(ItemContent::type(Branch::make(TypeRef::xml_text())),
                [prelim = std::move(*this)](TransactionMut& txn, BranchPtr b) {
                  prelim.integrate(txn, b);
                });
}

void XmlDeltaPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  // Attributes live in the key map, so the steps still start at the first item.
  attributes_.integrate(txn, branch);
  delta_.integrate(txn, branch);
}

Prelim XmlChildPrelim::into_prelim() && {
  // Turns whichever prelim the child holds into that prelim's own Prelim.
  return std::visit([](auto&& prelim) { return std::move(prelim).into_prelim(); },
                    std::move(value_));
}

ItemPtr insert_at_index(BranchPtr branch, TransactionMut& txn, uint32_t index,
                        XmlChildPrelim child) {
  // An index past block_len faults; index 0 leaves the child before the first item.
  if (index > branch->block_len) fault("Cannot insert item at index over the length of an array");
  ItemPosition position;
  position.parent = TypePtr::branch(branch);
  position.right = branch->start;
  if (index > 0) {
    const OffsetKind kind = txn.store().offset_kind;
    // Deleted and non-countable items are stepped over; each countable item either takes the index
    // or has its length taken off. For example, index 3 over live items of length 2 and 2 passes
    // the first (3 becomes 1) and splits the second after 1 unit, placing the child between the
    // parts.
    for (ItemPtr item = branch->start; item != nullptr; item = item->right) {
      // Past the last item the child goes at the end.
      position.left = item;
      position.right = nullptr;
      if (item->is_deleted() || !item->is_countable()) continue;
      uint32_t n = item->content.len(kind);
      if (index == n) {
        position.right = item->right;
        break;
      }
      if (index < n) {
        uint32_t offset = clock_offset(*item, index, kind);
        ItemPtr split = txn.store().blocks.split_block(item, offset, OffsetKind::kUtf16);
        // When no split happens, the child goes after the whole item.
        position.right = split != nullptr ? split : item->right;
        break;
      }
      index -= n;
    }
  }
  return txn.create_item(position, std::move(child).into_prelim(), nullptr);
}

// Markup

namespace {

// One element or fragment being written: the next child item, and the closing
// tag (none for a fragment).
struct Frame {
  // A null close means no closing tag. An element with no tag gets an empty one, so its closing
  // tag is still written.
  ItemPtr next;
  SharedString close;
};

void open_element(BranchPtr branch, const ReadTxn& txn, std::string& out,
                  std::vector<Frame>& stack) {
  // Writes the opening tag with each attribute from the key map as name="value", in the map's
  // order, then pushes a frame for the element's children.
  if (branch->type_ref.kind != TypeKind::kXmlElement) fault("XmlElement tag was not defined");
  const std::string_view tag = branch->type_ref.tag ? std::string_view(*branch->type_ref.tag) : "";
  out += '<';
  out += tag;
  MapIter attributes(branch, txn);
  while (std::optional<MapIter::Entry> entry = attributes.next()) {
    out += ' ';
    out += entry->first;
    out += "=\"";
    entry->second.fmt(out);
    out += '"';
  }
  out += '>';
  stack.push_back(Frame{branch->start, branch->type_ref.tag ? branch->type_ref.tag
                                                            : make_shared_string("")});
}

// Writes the children from the frame on top of the stack down, with an explicit
// stack so that deeply nested elements cannot exhaust the call stack.
std::string write_markup(std::vector<Frame> stack, std::string out, const ReadTxn& txn) {
  while (!stack.empty()) {
    Frame& top = stack.back();
    ItemPtr item = top.next;
    // A frame with no children left writes its closing tag, if it has one, and is popped.
    if (item == nullptr) {
      if (top.close) {
        out += "</";
        out += *top.close;
        out += '>';
      }
      stack.pop_back();
      continue;
    }
    // next is advanced before any frame is pushed, since push_back can reallocate the stack and
    // leave top dangling.
    top.next = item->right;
    if (item->is_deleted()) continue;
    BranchPtr nested = item->content.as_branch();
    // Elements and fragments push frames and texts write their formatted string; items without a
    // nested branch are written value by value as strings.
    TypeKind kind = nested != nullptr ? nested->type_ref.kind : TypeKind::kUndefined;
    if (kind == TypeKind::kXmlElement) {
      open_element(nested, txn, out, stack);
    } else if (kind == TypeKind::kXmlFragment) {
      stack.push_back(Frame{nested->start, nullptr});
    } else if (kind == TypeKind::kXmlText) {
      out += XmlTextRef::get_string_fragment(nested->start);
    } else {
      for (const Out& value : item->content.get_content()) out += value.to_string(txn);
    }
  }
  return out;
}

}  // namespace

std::string XmlElementRef::get_string(const ReadTxn& txn) const {
  std::vector<Frame> stack;
  std::string out;
  // The element's own tag opens the output, so its frame is the bottom of the stack and its
  // closing tag comes last.
  open_element(branch_, txn, out, stack);
  return write_markup(std::move(stack), std::move(out), txn);
}

std::string XmlFragmentRef::get_string(const ReadTxn& txn) const {
  // A fragment writes only its children, with no tag of its own.
  return write_markup({Frame{branch_->start, nullptr}}, std::string(), txn);
}

std::string XmlTextRef::get_string_fragment(ItemPtr first) {
  std::string out;
  for (const Diff& chunk : text::diff_chunks(first)) {
    // Each chunk's attribute names are sorted, so tags open in name order and close in reverse.
    // For example, a chunk with attributes i and b opens <b> then <i>, writes the value, and
    // closes </i> then </b>. A map-valued attribute's entries become attributes of its tag.
    std::vector<std::pair<std::string_view, const Any*>> attrs;
    if (chunk.attributes) {
      for (const auto& [name, value] : *chunk.attributes) attrs.emplace_back(*name, &value);
      std::stable_sort(attrs.begin(), attrs.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (const auto& [name, value] : attrs) {
      out += '<';
      out += name;
      if (const Any::Map* map = value->as_map()) {
        for (const auto& [key, v] : *map) {
          out += ' ';
          out += key;
          out += "=\"";
          v.fmt(out);
          out += '"';
        }
      }
      out += '>';
    }
    // Only an Any value is written; a chunk whose value is not an Any gets its tags with nothing
    // between them.
    if (const Any* value = chunk.value.as_any()) value->fmt(out);
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
      out += "</";
      out += it->first;
      out += '>';
    }
  }
  return out;
}

}  // namespace crdt
