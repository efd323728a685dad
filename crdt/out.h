// Out: a value read from a shared type, either a plain Any, a reference to a
// nested shared type (by its kind) or a subdocument. References own nothing and
// are valid only inside the transaction that read them. Values convert to Any
// (nested types recursively) and to text.

#ifndef CRDT_OUT_H_
#define CRDT_OUT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "crdt/any.h"
#include "crdt/branch.h"
#include "crdt/doc.h"

namespace crdt {

class ReadTxn;

// Shared types nested deeper than this are refused when converted to values, so
// that crafted documents cannot exhaust the stack; the desktop application's
// documents nest a handful of levels.
inline constexpr int kMaxTypeDepth = 128;

class Out {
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
    kUndefined,  // a nested type of kind XML hook, subdocument or undefined
  };

  // The undefined Any.
  Out() : Out(Any::undefined()) {}
  Out(Any value) : kind_(Kind::kAny), value_(std::move(value)) {}  // NOLINT
  Out(Doc doc) : kind_(Kind::kSubDoc), value_(std::move(doc)) {}   // NOLINT
  // The reference to a nested type, its kind taken from the branch's type ref.
  static Out from_branch(BranchPtr branch);

  Kind kind() const { return kind_; }
  bool is_any() const { return kind_ == Kind::kAny; }
  // The plain value, or nullptr for references and subdocuments.
  const Any* as_any() const { return std::get_if<Any>(&value_); }
  // The referenced branch, or nullptr for plain values and subdocuments.
  BranchPtr as_branch() const;
  // The subdocument, or nullptr.
  const Doc* as_doc() const { return std::get_if<Doc>(&value_); }

  // The value as an Any: a plain value as it is, a text as its string, an array
  // or map converted element by element, XML as its markup, a subdocument as
  // {"guid": guid}, other references as undefined. Faults when types nest deeper
  // than kMaxTypeDepth. This and to_string read the nested types, so they are
  // defined beside the types' readers (types/branch_json.cpp).
  Any to_json(const ReadTxn& txn) const;

  // The value as text: an Any's display text, a text's string, the display text
  // of a converted array or map, XML markup, a subdocument's display, "" otherwise.
  std::string to_string(const ReadTxn& txn) const;

  // Appends the display text: an Any's own, or the name of the reference kind.
  void fmt(std::string& out) const;

  // Same kind and: equal Any values, the same branch, or equal documents.
  friend bool operator==(const Out& a, const Out& b);

 private:
  Out(Kind kind, BranchPtr branch) : kind_(kind), value_(branch) {}

  Kind kind_;
  std::variant<Any, BranchPtr, Doc> value_;
};

}  // namespace crdt

#endif  // CRDT_OUT_H_
