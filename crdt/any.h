// Any: the plain value a document stores (null, undefined, bool, number, text,
// bytes, array, map), with its binary form inside updates, its equality, its
// display text, and its two JSON forms (JSON values and JSON text).

#ifndef CRDT_ANY_H_
#define CRDT_ANY_H_

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crdt/encoding/json_error.h"
#include "crdt/encoding/read.h"
#include "crdt/encoding/write.h"

namespace crdt {

// An immutable value. Copies share text, bytes, arrays and maps through an atomic
// reference count, so a copy may be released on another thread. A number keeps its
// form: integer 1 and float 1.0 are different values that compare equal.
class Any {
 public:
  enum class Kind : uint8_t { kNull, kUndefined, kBool, kNumber, kString, kBuffer, kArray, kMap };
  using Bytes = std::vector<uint8_t>;
  using Array = std::vector<Any>;
  // Keys unique; iterated in key byte order, which nothing may rely on.
  using Map = std::map<std::string, Any, std::less<>>;

  // Binary decoding refuses arrays and maps nested deeper than this.
  static constexpr int kMaxDecodeDepth = 256;

  Any() = default;  // Null
  Any(const Any& other) noexcept : kind_(other.kind_), is_float_(other.is_float_), data_(other.data_) {
    if (has_box()) retain();
  }
  // The source is left null.
  Any(Any&& other) noexcept : kind_(other.kind_), is_float_(other.is_float_), data_(other.data_) {
    other.kind_ = Kind::kNull;
    other.is_float_ = false;
    other.data_.i = 0;
  }
  // Through a temporary, so that assigning a value to itself, or to a value it
  // holds, never releases what is still being read.
  Any& operator=(const Any& other) noexcept {
    Any copy(other);
    swap(copy);
    return *this;
  }
  Any& operator=(Any&& other) noexcept {
    Any taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Any() {
    if (has_box()) release();
  }

  static Any null() { return Any(); }
  static Any undefined();

  Any(bool value);  // NOLINT: a value type converts implicitly
  template <std::integral T>
    requires(!std::same_as<T, bool> && (std::signed_integral<T> || sizeof(T) < 8))
  Any(T value) : Any(integer(static_cast<int64_t>(value))) {}  // NOLINT
  Any(double value) : Any(floating(value)) {}                  // NOLINT
  Any(const char* text) : Any(string(std::string(text))) {}   // NOLINT
  Any(std::string text) : Any(string(std::move(text))) {}     // NOLINT
  Any(std::string_view text) : Any(string(std::string(text))) {}  // NOLINT
  Any(Bytes bytes) : Any(buffer(std::move(bytes))) {}         // NOLINT
  Any(Array elements) : Any(array(std::move(elements))) {}   // NOLINT
  Any(Map entries) : Any(map(std::move(entries))) {}         // NOLINT

  static Any boolean(bool value);
  static Any integer(int64_t value);
  static Any floating(double value);
  static Any string(std::string text);
  static Any buffer(Bytes bytes);
  static Any array(Array elements);
  static Any map(Map entries);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_undefined() const { return kind_ == Kind::kUndefined; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_integer() const { return kind_ == Kind::kNumber && !is_float_; }
  bool is_float() const { return kind_ == Kind::kNumber && is_float_; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_buffer() const { return kind_ == Kind::kBuffer; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_map() const { return kind_ == Kind::kMap; }

  // Accessors answer "absent" (nullopt or nullptr) when the value is of another kind.
  std::optional<bool> as_bool() const;
  // The integer form only.
  std::optional<int64_t> as_integer() const;
  // The float form only.
  std::optional<double> as_float() const;
  // Either number form, as a double.
  std::optional<double> as_number() const;
  const std::string* as_string() const;
  const Bytes* as_buffer() const;
  const Array* as_array() const;
  const Map* as_map() const;
  // The value under key when this is a map holding it, else nullptr.
  const Any* get(std::string_view key) const;

  // Reads one value in binary form at the cursor and moves past it.
  static encoding::read::Result<Any> decode(encoding::read::Cursor& cursor);
  // Appends the binary form of this value.
  void encode(encoding::write::Buffer& out) const;

  // Structural equality: integer and float forms compare by value, NaN equals
  // nothing, 0.0 equals -0.0, maps compare by lookup whatever their order.
  friend bool operator==(const Any& a, const Any& b);

  // Appends the display text (floats positional and shortest, texts raw).
  void fmt(std::string& out) const;
  std::string to_string() const;

  // Parses strict JSON text straight into a value; nesting is limited to 127
  // levels. Every failure is InvalidJSON carrying the reader's error and position.
  static encoding::read::Result<Any> from_json(std::string_view text);

 private:
  // The shared text, bytes, array or map: one allocation, the count first.
  struct Box {
    std::atomic<std::size_t> refs{1};
  };
  template <typename T>
  struct BoxOf;

  // Takes the value over into a new box.
  template <typename T>
  static Any boxed(Kind kind, T&& value);
  template <typename T>
  const T* payload(Kind kind) const;

  // The kinds from text on are the boxed ones.
  bool has_box() const { return kind_ >= Kind::kString; }
  // One atomic count on every C library: the program starts its threads before it
  // loads a document, so a one-thread shortcut would serve only benchmarks.
  void retain() const noexcept { data_.box->refs.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept;
  void swap(Any& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(is_float_, other.is_float_);
    std::swap(data_, other.data_);
  }

  Kind kind_ = Kind::kNull;
  bool is_float_ = false;
  // The scalar, or the box of a text, bytes, array or map (never null for those).
  union {
    bool b;
    int64_t i;
    double f;
    Box* box;
  } data_{.i = 0};
};

// A loaded canvas holds about a million values (each pen point is an array of two).
static_assert(sizeof(Any) == 16, "values fill a loaded document: the kind word and one 8-byte word");

// Truncates toward zero, clamps to the 64-bit integer range and gives 0 for NaN.
int64_t saturating_to_i64(double value);

// The JSON value of an Any: integral floats that the saturating conversion
// reproduces become integers, non-finite floats null, buffers arrays of bytes.
nlohmann::json any_to_json_value(const Any& value);
// As any_to_json_value, taking the value over.
nlohmann::json any_into_json_value(Any&& value);
// The Any of a JSON value; fails on an unsigned integer above 2^63-1 ("Value {} out
// of range for i64") and on nesting deeper than Any::from_json accepts.
std::expected<Any, JsonError> any_from_json_value(nlohmann::json&& value);
// The Any array of the elements of a JSON array, converted in order.
std::expected<Any, JsonError> any_array_from_json_value(nlohmann::json::array_t&& elements);

// Appends compact JSON text; map entries in the map's own order.
void write_any_json(const Any& value, std::string& out);
// Appends the quoted, escaped form of a UTF-8 text: the quote and backslash with a
// backslash, \b \t \n \f \r, other controls as \u00XX, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace crdt

#endif  // CRDT_ANY_H_
