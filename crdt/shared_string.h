// Shared immutable text: root names, map keys, guids and format keys are held once
// and shared by every item and branch that names them. Compared by text.

#ifndef CRDT_SHARED_STRING_H_
#define CRDT_SHARED_STRING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace crdt {

// Null stands for "none" wherever the text is optional. One word with a shared
// count, as every map item holds one.
class SharedString {
 public:
  SharedString() = default;
  SharedString(std::nullptr_t) {}  // NOLINT: none, as with a null pointer
  SharedString(const SharedString& other) : rep_(other.rep_) {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedString(SharedString&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedString& operator=(SharedString other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~SharedString() {
    if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
  }

  explicit operator bool() const { return rep_ != nullptr; }
  // REQUIRES: not none.
  const std::string& operator*() const { return rep_->text; }
  const std::string* operator->() const { return &rep_->text; }
  // The text, or nullptr for none.
  const std::string* get() const { return rep_ != nullptr ? &rep_->text : nullptr; }

  // The same shared text (or both none); shared_string_eq compares the text.
  friend bool operator==(const SharedString& a, const SharedString& b) { return a.rep_ == b.rep_; }
  friend bool operator==(const SharedString& a, std::nullptr_t) { return a.rep_ == nullptr; }

  friend SharedString make_shared_string(std::string_view text);

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    std::string text;
  };
  Rep* rep_ = nullptr;
};

inline SharedString make_shared_string(std::string_view text) {
  SharedString s;
  s.rep_ = new SharedString::Rep{{1}, std::string(text)};
  return s;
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
