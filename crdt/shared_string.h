// Shared immutable text: root names, map keys, guids and format keys are held once
// and shared by every item and branch that names them. Compared by text.

#ifndef CRDT_SHARED_STRING_H_
#define CRDT_SHARED_STRING_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace crdt {

// Null stands for "none" wherever the text is optional.
using SharedString = std::shared_ptr<const std::string>;

inline SharedString make_shared_string(std::string_view text) {
  return std::make_shared<const std::string>(text);
}

// True when both are none, or both hold equal text.
inline bool shared_string_eq(const SharedString& a, const SharedString& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// Hash and equality by text, with lookups by string_view; none hashes as "".
struct SharedStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>()(text);
  }
  size_t operator()(const SharedString& s) const noexcept {
    return s ? (*this)(std::string_view(*s)) : (*this)(std::string_view());
  }
};

struct SharedStringEq {
  using is_transparent = void;
  bool operator()(const SharedString& a, const SharedString& b) const noexcept {
    return shared_string_eq(a, b);
  }
  bool operator()(const SharedString& a, std::string_view b) const noexcept {
    return a && std::string_view(*a) == b;
  }
  bool operator()(std::string_view a, const SharedString& b) const noexcept {
    return b && a == std::string_view(*b);
  }
};

}  // namespace crdt

#endif  // CRDT_SHARED_STRING_H_
