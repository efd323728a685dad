// Out: a value read from a shared type, either a plain Any, a reference to a
// nested shared type (by its kind) or a subdocument. References own nothing and
// are valid only inside the transaction that read them.

#ifndef CRDT_OUT_H_
#define CRDT_OUT_H_

#include <cstdint>
#include <optional>
#include <variant>

#include "crdt/any.h"
#include "crdt/branch.h"
#include "crdt/doc.h"

namespace crdt {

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

  // Same kind and: equal Any values, the same branch, or equal documents.
  friend bool operator==(const Out& a, const Out& b);

 private:
  Out(Kind kind, BranchPtr branch) : kind_(kind), value_(branch) {}

  Kind kind_;
  std::variant<Any, BranchPtr, Doc> value_;
};

}  // namespace crdt

#endif  // CRDT_OUT_H_
