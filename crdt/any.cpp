/*
 * Any is a small tagged value: null, undefined, bool, a number held as an integer or a float, or a
 * string, buffer, array or map held in a shared, reference-counted box. The same value has four
 * outer forms. The binary form is a tag byte followed by a payload, read back by decode_any. The
 * display form comes from fmt. The nlohmann::json tree form is built by any_to_json_value and read
 * back by from_json_value. The JSON text form is parsed by JsonReader and written by
 * write_any_json. Number handling ties these forms together: integers and floats that hold the
 * same exact value compare equal, and integral floats are written as integers.
 */
#include "crdt/any.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "crdt/number_format.h"

namespace crdt {

using encoding::read::Cursor;
using encoding::read::Error;
using encoding::read::ReserveFailure;
using encoding::read::Result;
using encoding::write::Buffer;

namespace {

// Each encoded value starts with one of these bytes, and decode_any rejects any other byte. Encode
// and decode must agree on every value, so changing one breaks all stored data.
enum Tag : uint8_t {
  kTagBuffer = 116,
  kTagArray = 117,
  kTagMap = 118,
  kTagString = 119,
  kTagTrue = 120,
  kTagFalse = 121,
  kTagInt64 = 122,
  kTagFloat64 = 123,
  kTagFloat32 = 124,
  kTagVarInt = 125,
  kTagNull = 126,
  kTagUndefined = 127,
};

// JSON arrays and objects may nest this many levels minus one.
constexpr int kJsonDepthLimit = 128;

// Twice the largest int64 plus one, which is exactly representable as a double, unlike INT64_MAX
// itself. It bounds the saturating conversion from double to int64.
constexpr double kTwoPow63 = 9223372036854775808.0;

}  // namespace

// Converts a double to int64 without undefined behaviour: NaN gives 0, and out-of-range values
// clamp. For example, 1e19 gives INT64_MAX, -2^63 converts exactly to INT64_MIN, and 2.9 truncates
// to 2. The lower test is strict because -2^63 itself fits.
int64_t saturating_to_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kTwoPow63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoPow63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

Any Any::undefined() {
  Any a;
  a.kind_ = Kind::kUndefined;
  return a;
}

Any::Any(bool value) : kind_(Kind::kBool) { data_.b = value; }

Any Any::boolean(bool value) { return Any(value); }

Any Any::integer(int64_t value) {
  Any a;
  a.kind_ = Kind::kNumber;
  a.data_.i = value;
  return a;
}

// A float number sets is_float_, and every reader of data_ (as_float, encode, equality, fmt)
// checks that flag to pick between the f and i members.
Any Any::floating(double value) {
  Any a;
  a.kind_ = Kind::kNumber;
  a.is_float_ = true;
  a.data_.f = value;
  return a;
}

// Wraps a payload together with the reference count kept in Box. The value is const, so every Any
// that shares the box sees the same contents for as long as the box lives.
template <typename T>
struct Any::BoxOf : Box {
  explicit BoxOf(T&& v) : value(std::move(v)) {}
  const T value;
};

// Allocates the box on the heap. The kind passed in must match T, because payload and release cast
// the box back to BoxOf<T> by kind alone.
template <typename T>
Any Any::boxed(Kind kind, T&& value) {
  Any a;
  a.data_.box = new BoxOf<T>(std::move(value));
  a.kind_ = kind;
  return a;
}

// Gives nullptr when the kind differs; otherwise it casts the box to the BoxOf type that boxed
// created for that kind.
template <typename T>
const T* Any::payload(Kind kind) const {
  return kind_ == kind ? &static_cast<const BoxOf<T>*>(data_.box)->value : nullptr;
}

// Only the holder whose decrement takes the count from 1 to 0 frees the box, and acq_rel orders
// the other holders' reads before that delete. The delete goes through the concrete BoxOf type for
// the kind, so the payload's destructor runs.
void Any::release() noexcept {
  if (data_.box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (kind_) {
    case Kind::kString:
      delete static_cast<BoxOf<std::string>*>(data_.box);
      break;
    case Kind::kBuffer:
      delete static_cast<BoxOf<Bytes>*>(data_.box);
      break;
    case Kind::kArray:
      delete static_cast<BoxOf<Array>*>(data_.box);
      break;
    case Kind::kMap:
      delete static_cast<BoxOf<Map>*>(data_.box);
      break;
    default:
      break;
  }
}

Any Any::string(std::string text) { return boxed<std::string>(Kind::kString, std::move(text)); }

Any Any::buffer(Bytes bytes) { return boxed<Bytes>(Kind::kBuffer, std::move(bytes)); }

Any Any::array(Array elements) { return boxed<Array>(Kind::kArray, std::move(elements)); }

Any Any::map(Map entries) { return boxed<Map>(Kind::kMap, std::move(entries)); }

std::optional<bool> Any::as_bool() const {
  if (kind_ != Kind::kBool) return std::nullopt;
  return data_.b;
}

std::optional<int64_t> Any::as_integer() const {
  if (!is_integer()) return std::nullopt;
  return data_.i;
}

std::optional<double> Any::as_float() const {
  if (!is_float()) return std::nullopt;
  return data_.f;
}

// Reads either kind of number as a double. Integers beyond 2^53 in magnitude may round; for
// example, 2^53+1 reads as 2^53.
std::optional<double> Any::as_number() const {
  if (kind_ != Kind::kNumber) return std::nullopt;
  return is_float_ ? data_.f : static_cast<double>(data_.i);
}

const std::string* Any::as_string() const { return payload<std::string>(Kind::kString); }

const Any::Bytes* Any::as_buffer() const { return payload<Bytes>(Kind::kBuffer); }

const Any::Array* Any::as_array() const { return payload<Array>(Kind::kArray); }

const Any::Map* Any::as_map() const { return payload<Map>(Kind::kMap); }

// Gives nullptr both when the value is not a map and when the key is absent, so callers cannot
// tell those two cases apart.
const Any* Any::get(std::string_view key) const {
  const Map* m = as_map();
  if (m == nullptr) return nullptr;
  auto it = m->find(key);
  return it == m->end() ? nullptr : &it->second;
}

// ---- Binary form ----

namespace {

// Reserves room for a count read from the input. The count is trusted only as far
// as the input can back it: every element takes at least one byte.
template <typename Vector>
std::optional<Error> reserve_for_count(Vector& v, uint64_t count, uint64_t bytes_left) {
  // Example: a count of 10^12 with 10 bytes left reserves only 10 slots, and the vector grows
  // normally if more elements really follow. The try block turns allocation failures into decode
  // errors instead of exceptions.
  if (count > v.max_size()) return Error::not_enough_memory(ReserveFailure::kCapacityOverflow);
  try {
    v.reserve(static_cast<size_t>(std::min(count, bytes_left)));
  } catch (const std::bad_alloc&) {
    return Error::not_enough_memory(ReserveFailure::kAllocatorRefused);
  } catch (const std::length_error&) {
    return Error::not_enough_memory(ReserveFailure::kCapacityOverflow);
  }
  return std::nullopt;
}

// Reads the bytes as a big-endian unsigned number: bytes 01 02 give 0x0102. Callers pass 4 or 8
// bytes.
uint64_t read_be(std::span<const uint8_t> bytes) {
  uint64_t v = 0;
  for (const uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

Result<Any> decode_any(Cursor& cursor, int depth);

// decode_any has already checked the depth. A count of zero skips the reserve and yields an empty
// array. Each element decodes one level deeper, so nested containers reach the depth limit.
Result<Any> decode_array(Cursor& cursor, int depth) {
  auto count = cursor.read_varuint64();
  if (!count) return std::unexpected(std::move(count.error()));
  Any::Array elements;
  if (*count > 0) {
    if (auto e = reserve_for_count(elements, *count, cursor.remaining())) return std::unexpected(std::move(*e));
  }
  for (uint64_t k = 0; k < *count; ++k) {
    auto element = decode_any(cursor, depth + 1);
    if (!element) return std::unexpected(std::move(element.error()));
    elements.push_back(std::move(*element));
  }
  return Any::array(std::move(elements));
}

Result<Any> decode_map(Cursor& cursor, int depth) {
  auto count = cursor.read_varuint64();
  if (!count) return std::unexpected(std::move(count.error()));
  Any::Map entries;
  // No reserve is made for map entries; the count is only checked against max_size, and a map with
  // fewer entries than its count fails when the input runs out.
  if (*count > entries.max_size()) return std::unexpected(Error::not_enough_memory(ReserveFailure::kCapacityOverflow));
  for (uint64_t k = 0; k < *count; ++k) {
    auto key = cursor.read_string();
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = decode_any(cursor, depth + 1);
    if (!value) return std::unexpected(std::move(value.error()));
    // A repeated key keeps the later value.
    entries.insert_or_assign(std::string(*key), std::move(*value));
  }
  return Any::map(std::move(entries));
}

// Reads the tag, then its payload. Any short read or bad payload becomes the error result, and
// nothing partial is returned.
Result<Any> decode_any(Cursor& cursor, int depth) {
  auto tag = cursor.read_u8();
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case kTagBuffer: {
      auto bytes = cursor.read_buf();
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return Any::buffer(Any::Bytes(bytes->begin(), bytes->end()));
    }
    case kTagArray:
    case kTagMap:
      // Only arrays and maps can nest, so only they are checked against the depth limit. This
      // bounds recursion on hostile input that nests deeply.
      if (depth >= Any::kMaxDecodeDepth) return std::unexpected(Error::unexpected_value());
      return *tag == kTagArray ? decode_array(cursor, depth) : decode_map(cursor, depth);
    case kTagString: {
      auto text = cursor.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      return Any::string(std::string(*text));
    }
    case kTagTrue:
      return Any(true);
    case kTagFalse:
      return Any(false);
    case kTagInt64: {
      auto bytes = cursor.read_exact(8);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return Any::integer(static_cast<int64_t>(read_be(*bytes)));
    }
    case kTagFloat64: {
      auto bytes = cursor.read_exact(8);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return Any::floating(std::bit_cast<double>(read_be(*bytes)));
    }
    case kTagFloat32: {
      auto bytes = cursor.read_exact(4);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      // A 4-byte float is widened to double, which is exact, so a value encoded through
      // exact_float comes back unchanged.
      return Any::floating(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(read_be(*bytes)))));
    }
    case kTagVarInt: {
      auto v = cursor.read_varint();
      if (!v) return std::unexpected(std::move(v.error()));
      return Any::integer(*v);
    }
    case kTagNull:
      return Any::null();
    case kTagUndefined:
      return Any::undefined();
    default:
      return std::unexpected(Error::unexpected_value());
  }
}

// The float nearest to x when it widens back to exactly x.
std::optional<float> exact_float(double x) {
  // Guards the narrowing cast, which is undefined for finite values outside the float range.
  // Infinities pass through, and NaN fails the equality test below. For example, 0.5 gives a
  // float, while 0.1 does not, because the nearest float to 0.1 widens to a different double.
  if (std::isfinite(x) && std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max())) {
    return std::nullopt;
  }
  const float f = static_cast<float>(x);
  if (static_cast<double>(f) == x) return f;
  return std::nullopt;
}

// Picks the shortest tag that gives v back exactly. Values within ±2147483647 use a signed varint.
// Outside that range, 2^40 fits a float exactly and takes 4 bytes; 2^53+2 needs a double; 2^53+1
// fits neither and is written as 8 raw bytes. Values sent as floats decode as float numbers, which
// equality still treats as equal to the integer.
void encode_integer(int64_t v, Buffer& out) {
  if (v >= -2147483647 && v <= 2147483647) {
    out.write_u8(kTagVarInt);
    out.write_varint(v);
    return;
  }
  // The round trip goes through saturating_to_i64 so that a rounded value outside the int64 range
  // cannot be converted with undefined behaviour.
  const float f = static_cast<float>(v);
  if (saturating_to_i64(static_cast<double>(f)) == v) {
    out.write_u8(kTagFloat32);
    out.write_u32_be(std::bit_cast<uint32_t>(f));
    return;
  }
  const double d = static_cast<double>(v);
  if (saturating_to_i64(d) == v) {
    out.write_u8(kTagFloat64);
    out.write_u64_be(std::bit_cast<uint64_t>(d));
    return;
  }
  out.write_u8(kTagInt64);
  out.write_u64_be(static_cast<uint64_t>(v));
}

// A double that survives narrowing takes 5 bytes instead of 9; NaN always takes the 8-byte form.
void encode_float(double x, Buffer& out) {
  if (auto f = exact_float(x)) {
    out.write_u8(kTagFloat32);
    out.write_u32_be(std::bit_cast<uint32_t>(*f));
    return;
  }
  out.write_u8(kTagFloat64);
  out.write_u64_be(std::bit_cast<uint64_t>(x));
}

}  // namespace

Result<Any> Any::decode(Cursor& cursor) { return decode_any(cursor, 0); }

void Any::encode(Buffer& out) const {
  switch (kind_) {
    case Kind::kNull:
      out.write_u8(kTagNull);
      break;
    case Kind::kUndefined:
      out.write_u8(kTagUndefined);
      break;
    case Kind::kBool:
      out.write_u8(data_.b ? kTagTrue : kTagFalse);
      break;
    case Kind::kNumber:
      if (is_float_) encode_float(data_.f, out);
      else encode_integer(data_.i, out);
      break;
    case Kind::kString:
      out.write_u8(kTagString);
      out.write_string(*as_string());
      break;
    case Kind::kBuffer:
      out.write_u8(kTagBuffer);
      out.write_buf(*as_buffer());
      break;
    case Kind::kArray:
      out.write_u8(kTagArray);
      out.write_varuint(as_array()->size());
      for (const Any& element : *as_array()) element.encode(out);
      break;
    case Kind::kMap:
      out.write_u8(kTagMap);
      out.write_varuint(as_map()->size());
      for (const auto& [key, value] : *as_map()) {
        out.write_string(key);
        value.encode(out);
      }
      break;
  }
}

// ---- Equality ----

namespace {

// True only when i converts to a double exactly and that double equals x. For example, 2^53+1
// rounds to 2^53, fails the round trip, and so is not equal to the float 2^53.
bool integer_equals_float(int64_t i, double x) {
  const double d = static_cast<double>(i);
  if (saturating_to_i64(d) != i) return false;
  return d == x;
}

}  // namespace

// Different kinds never match. Numbers compare by exact value across the integer and float forms,
// so 0.0 equals -0.0 and NaN never equals itself. Maps compare by key lookup, so insertion order
// does not matter.
bool operator==(const Any& a, const Any& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Any::Kind::kNull:
    case Any::Kind::kUndefined:
      return true;
    case Any::Kind::kBool:
      return a.data_.b == b.data_.b;
    case Any::Kind::kNumber:
      if (!a.is_float_ && !b.is_float_) return a.data_.i == b.data_.i;
      if (a.is_float_ && b.is_float_) return a.data_.f == b.data_.f;
      return a.is_float_ ? integer_equals_float(b.data_.i, a.data_.f)
                         : integer_equals_float(a.data_.i, b.data_.f);
    case Any::Kind::kString:
      // Two Any values that share a box are equal without comparing their contents.
      return a.data_.box == b.data_.box || *a.as_string() == *b.as_string();
    case Any::Kind::kBuffer:
      return a.data_.box == b.data_.box || *a.as_buffer() == *b.as_buffer();
    case Any::Kind::kArray: {
      const Any::Array& x = *a.as_array();
      const Any::Array& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t k = 0; k < x.size(); ++k) {
        if (!(x[k] == y[k])) return false;
      }
      return true;
    }
    case Any::Kind::kMap: {
      const Any::Map& x = *a.as_map();
      const Any::Map& y = *b.as_map();
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x) {
        auto it = y.find(key);
        if (it == y.end() || !(value == it->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// ---- Display ----

namespace {

// Writes a float without an exponent. NaN, signed infinities and signed zeros come first; for
// example, -0.0 prints as "-0".
void append_positional(double x, std::string& out) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::signbit(x)) out += '-';
  if (std::isinf(x)) {
    out += "inf";
    return;
  }
  if (x == 0) {
    out += '0';
    return;
  }
  // Here e is the power of ten of the first digit. Digits "125" with e = -2 give "0.0125"; digits
  // "15" with e = 3 give "1500"; digits "125" with e = 0 give "1.25".
  const DecimalDigits d = shortest_digits(x);
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  if (e < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-e - 1), '0');
    out += d.digits;
  } else if (e + 1 >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(e + 1 - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(e + 1));
    out += '.';
    out.append(d.digits, static_cast<size_t>(e + 1));
  }
}

}  // namespace

// The display form is not JSON. Strings appear without quotes or escapes, and map keys are not
// quoted, so the output cannot be parsed back.
void Any::fmt(std::string& out) const {
  switch (kind_) {
    case Kind::kNull:
      out += "null";
      break;
    case Kind::kUndefined:
      out += "undefined";
      break;
    case Kind::kBool:
      out += data_.b ? "true" : "false";
      break;
    case Kind::kNumber:
      if (is_float_) append_positional(data_.f, out);
      else out += std::to_string(data_.i);
      break;
    case Kind::kString:
      out += *as_string();
      break;
    case Kind::kBuffer: {
      // Each byte becomes two lowercase hex digits after "0x"; an empty buffer prints as "0x".
      static constexpr char kHex[] = "0123456789abcdef";
      out += "0x";
      for (const uint8_t b : *as_buffer()) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
      break;
    }
    case Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Any& element : *as_array()) {
        if (!first) out += ", ";
        first = false;
        element.fmt(out);
      }
      out += ']';
      break;
    }
    case Kind::kMap: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : *as_map()) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        value.fmt(out);
      }
      out += '}';
      break;
    }
  }
}

std::string Any::to_string() const {
  std::string out;
  fmt(out);
  return out;
}

// ---- JSON values ----

namespace {

// Non-negative values become unsigned JSON numbers and negative ones signed.
nlohmann::json integer_json(int64_t v) {
  if (v < 0) return nlohmann::json(v);
  return nlohmann::json(static_cast<uint64_t>(v));
}

}  // namespace

nlohmann::json any_to_json_value(const Any& value) {
  switch (value.kind()) {
    case Any::Kind::kNull:
    case Any::Kind::kUndefined:
      return nullptr;
    case Any::Kind::kBool:
      return *value.as_bool();
    case Any::Kind::kNumber: {
      if (auto i = value.as_integer()) return integer_json(*i);
      const double x = *value.as_float();
      // A float with an integral value in the int64 range becomes a JSON integer; for example, 3.0
      // gives 3. Other finite floats stay floats, such as 2.5, or 1e300, which fails the round
      // trip. NaN and infinities become null, because JSON has no form for them.
      const int64_t s = saturating_to_i64(x);
      if (static_cast<double>(s) == x) return integer_json(s);
      if (std::isfinite(x)) return x;
      return nullptr;
    }
    case Any::Kind::kString:
      return *value.as_string();
    case Any::Kind::kBuffer: {
      nlohmann::json out = nlohmann::json::array();
      for (const uint8_t b : *value.as_buffer()) out.push_back(static_cast<uint64_t>(b));
      return out;
    }
    case Any::Kind::kArray: {
      nlohmann::json out = nlohmann::json::array();
      for (const Any& element : *value.as_array()) out.push_back(any_to_json_value(element));
      return out;
    }
    case Any::Kind::kMap: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, v] : *value.as_map()) out[key] = any_to_json_value(v);
      return out;
    }
  }
  return nullptr;
}

// The caller's value is moved into a local, so the argument is left moved-from whatever happens.
nlohmann::json any_into_json_value(Any&& value) {
  const Any taken = std::move(value);
  return any_to_json_value(taken);
}

namespace {

std::expected<Any, JsonError> from_json_value(nlohmann::json&& value, int depth_left);

// Each array or object spends one unit of depth_left before its elements are read. Starting from
// kJsonDepthLimit, the container that takes the count to 0 fails.
std::expected<Any, JsonError> array_from_json_value(nlohmann::json::array_t&& elements, int depth_left) {
  if (--depth_left == 0) return std::unexpected(JsonError{"recursion limit exceeded"});
  Any::Array out;
  out.reserve(elements.size());
  for (nlohmann::json& element : elements) {
    auto converted = from_json_value(std::move(element), depth_left);
    if (!converted) return std::unexpected(std::move(converted.error()));
    out.push_back(std::move(*converted));
  }
  return Any::array(std::move(out));
}

std::expected<Any, JsonError> from_json_value(nlohmann::json&& value, int depth_left) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return Any::null();
    case Type::boolean:
      return Any(value.get<bool>());
    case Type::number_float:
      return Any::floating(value.get<double>());
    case Type::number_integer:
      return Any::integer(value.get<int64_t>());
    // Unsigned numbers above INT64_MAX are rejected rather than turned into floats.
    case Type::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::unexpected(JsonError{"Value " + std::to_string(u) + " out of range for i64"});
      }
      return Any::integer(static_cast<int64_t>(u));
    }
    case Type::string:
      return Any::string(std::move(value.get_ref<std::string&>()));
    case Type::binary: {
      const auto& bytes = value.get_binary();
      return Any::buffer(Any::Bytes(bytes.begin(), bytes.end()));
    }
    case Type::array:
      return array_from_json_value(std::move(value.get_ref<nlohmann::json::array_t&>()), depth_left);
    case Type::object: {
      if (--depth_left == 0) return std::unexpected(JsonError{"recursion limit exceeded"});
      Any::Map out;
      for (auto& [key, v] : value.get_ref<nlohmann::json::object_t&>()) {
        auto converted = from_json_value(std::move(v), depth_left);
        if (!converted) return std::unexpected(std::move(converted.error()));
        out.insert_or_assign(key, std::move(*converted));
      }
      return Any::map(std::move(out));
    }
    // A discarded value, as left behind by a failed nlohmann parse, falls through to the
    // invalid-value error.
    case Type::discarded:
      break;
  }
  return std::unexpected(JsonError{"invalid JSON value"});
}

}  // namespace

// The argument is moved into a local before conversion, so the caller's json is consumed even when
// conversion fails.
std::expected<Any, JsonError> any_from_json_value(nlohmann::json&& value) {
  nlohmann::json taken = std::move(value);
  return from_json_value(std::move(taken), kJsonDepthLimit);
}

std::expected<Any, JsonError> any_array_from_json_value(nlohmann::json::array_t&& elements) {
  nlohmann::json::array_t taken = std::move(elements);
  return array_from_json_value(std::move(taken), kJsonDepthLimit);
}

// ---- JSON text ----

namespace {

// A strict RFC 8259 reader that builds Any values directly.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // One value, with whitespace allowed around it; anything left over is an error. For example, "1
  // 2" fails with "trailing characters".
  std::expected<Any, JsonError> parse_document() {
    skip_whitespace();
    auto value = parse_value();
    if (!value) return value;
    skip_whitespace();
    if (pos_ != text_.size()) return fail("trailing characters");
    return value;
  }

 private:
  std::unexpected<JsonError> fail(std::string message) const { return fail_at(std::move(message), pos_); }

  // The position is the byte at which reading stopped: its line and column, or
  // the column of the last byte at the end of the text.
  std::unexpected<JsonError> fail_at(std::string message, size_t at) const {
    at = std::min(at, text_.size());
    uint64_t line = 1;
    size_t line_start = 0;
    for (size_t k = 0; k < at; ++k) {
      if (text_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    const uint64_t column = at - line_start + (at < text_.size() ? 1 : 0);
    return std::unexpected(JsonError{std::move(message), line, column});
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  std::expected<Any, JsonError> parse_value() {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        return parse_literal("null", Any::null());
      case 't':
        return parse_literal("true", Any(true));
      case 'f':
        return parse_literal("false", Any(false));
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return Any::string(std::move(*text));
      }
      case '[':
        return parse_array();
      case '{':
        return parse_object();
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
        return fail("expected value");
    }
  }

  std::expected<Any, JsonError> parse_literal(std::string_view word, Any value) {
    for (const char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected ident");
      ++pos_;
    }
    return value;
  }

  std::expected<Any, JsonError> parse_array() {
    // Depth is taken before the bracket is consumed and given back only on success. A failure ends
    // the whole parse, so nothing needs restoring then.
    if (--depth_left_ == 0) return fail("recursion limit exceeded");
    ++pos_;
    Any::Array elements;
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      ++pos_;
      ++depth_left_;
      return Any::array(std::move(elements));
    }
    while (true) {
      skip_whitespace();
      // After a comma, a closing bracket is refused, so "[1,]" fails. An immediate comma, as in
      // "[,", fails in parse_value with "expected value".
      if (!at_end() && peek() == ']') return fail("trailing comma");
      auto element = parse_value();
      if (!element) return element;
      elements.push_back(std::move(*element));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        break;
      }
      return fail("expected `,` or `]`");
    }
    ++depth_left_;
    return Any::array(std::move(elements));
  }

  std::expected<Any, JsonError> parse_object() {
    // Depth is counted the same way as in parse_array and is shared with it, so arrays and objects
    // nested in each other count together against the one limit.
    if (--depth_left_ == 0) return fail("recursion limit exceeded");
    ++pos_;
    Any::Map entries;
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      ++pos_;
      ++depth_left_;
      return Any::map(std::move(entries));
    }
    while (true) {
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      // Reached only after a comma, because an empty object returned above; so "{}" is accepted
      // while {"a":1,} fails.
      if (peek() == '}') return fail("trailing comma");
      if (peek() != '"') return fail("key must be a string");
      auto key = parse_string();
      if (!key) return std::unexpected(std::move(key.error()));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      skip_whitespace();
      auto value = parse_value();
      if (!value) return value;
      // A repeated key keeps the later value.
      entries.insert_or_assign(std::move(*key), std::move(*value));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        break;
      }
      return fail("expected `,` or `}`");
    }
    ++depth_left_;
    return Any::map(std::move(entries));
  }

  std::expected<uint32_t, JsonError> parse_hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
      else return fail("invalid escape");
      v = (v << 4) | digit;
      ++pos_;
    }
    return v;
  }

  // Encodes a code point as UTF-8 in one to four bytes. Callers pass at most 0x10FFFF, the largest
  // value a surrogate pair can give.
  static void append_utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The escape after a backslash; pos_ is on the escape letter.
  std::expected<void, JsonError> parse_escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string");
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return fail_at("invalid escape", pos_ - 1);
    }
    auto unit = parse_hex4();
    if (!unit) return std::unexpected(std::move(unit.error()));
    uint32_t cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
      pos_ += 2;
      auto low = parse_hex4();
      if (!low) return std::unexpected(std::move(low.error()));
      if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(cp, out);
    return {};
  }

  std::expected<std::string, JsonError> parse_string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      const size_t run_start = pos_;
      while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20) ++pos_;
      const std::string_view run = text_.substr(run_start, pos_ - run_start);
      // The run stops only at ASCII bytes (a quote, a backslash or a control byte), so it never
      // splits a multi-byte UTF-8 sequence, and checking each run as a whole is enough.
      if (!encoding::read::is_valid_utf8(run)) return fail_at("invalid unicode code point", run_start);
      out.append(run);
      if (at_end()) return fail("EOF while parsing a string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Raw bytes below 0x20 must be escaped in JSON strings; the error points at the offending
      // byte.
      if (c != '\\') return fail_at("control character (\\u0000-\\u001F) found while parsing a string", pos_ - 1);
      if (auto escaped = parse_escape(out); !escaped) return std::unexpected(std::move(escaped.error()));
    }
  }

  // Scans the digits of [pos_, ...) and returns how many there were.
  size_t scan_digits() {
    const size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ - start;
  }

  std::expected<Any, JsonError> parse_number() {
    const size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    const size_t int_start = pos_;
    const size_t int_digits = scan_digits();
    // Needs at least one integer digit, so "-" alone and "-.5" both fail. A leading zero cannot be
    // followed by more digits: "01" fails at the '1'.
    if (int_digits == 0) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
    // A fraction or exponent must have at least one digit, so "1." and "1e" fail. Either part
    // makes the literal a float.
    if (int_digits > 1 && text_[int_start] == '0') return fail_at("invalid number", int_start + 1);
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (scan_digits() == 0) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
      is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (scan_digits() == 0) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
      is_float = true;
    }
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (is_float) return parse_double(literal);

    const std::string_view digits = text_.substr(int_start, int_digits);
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)ptr;
    // Integers wider than uint64 are read as doubles instead of failing.
    if (ec == std::errc::result_out_of_range) return parse_double(literal);
    constexpr uint64_t kMaxI64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
      if (magnitude > kMaxI64) return fail("Value " + std::string(digits) + " out of range for i64");
      return Any::integer(static_cast<int64_t>(magnitude));
    }
    // "-0" becomes the float -0.0 so its sign is kept, since an integer zero has no sign.
    if (magnitude == 0) return Any::floating(-0.0);
    // Negative magnitudes up to 2^63 fit int64. The unsigned subtraction wraps to the right bit
    // pattern, so "-9223372036854775808" gives INT64_MIN, and "-9223372036854775809" is read as a
    // double instead.
    if (magnitude > kMaxI64 + 1) return parse_double(literal);
    return Any::integer(static_cast<int64_t>(0 - magnitude));
  }

  // The correctly rounded double of a literal; beyond the double range is an
  // error, below the smallest subnormal gives a signed zero.
  std::expected<Any, JsonError> parse_double(std::string_view literal) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    (void)ptr;
    if (ec == std::errc()) return Any::floating(value);
    // When from_chars fails, the literal's power of ten decides the outcome: "1e400" is out of
    // range and becomes an error, while "1e-400" becomes a signed zero.
    if (decimal_exponent(literal) >= 0) return fail("number out of range");
    return Any::floating(literal.front() == '-' ? -0.0 : 0.0);
  }

  // The power of ten of the first significant digit of a non-zero literal.
  static int64_t decimal_exponent(std::string_view literal) {
    // Skips leading zeros, counts the integer digits, then continues into the fraction. For
    // example, "0.00123e5" gives lead -3 (zeros skipped after the point) plus exponent 5, which is
    // 2, and 123 = 1.23e2.
    size_t k = literal.front() == '-' ? 1 : 0;
    while (k < literal.size() && literal[k] == '0') ++k;
    const size_t significant_start = k;
    while (k < literal.size() && literal[k] >= '0' && literal[k] <= '9') ++k;
    int64_t lead = static_cast<int64_t>(k - significant_start) - 1;
    if (k < literal.size() && literal[k] == '.') {
      ++k;
      if (lead < 0) {
        while (k < literal.size() && literal[k] == '0') {
          --lead;
          ++k;
        }
      }
      while (k < literal.size() && literal[k] >= '0' && literal[k] <= '9') ++k;
    }
    int64_t exponent = 0;
    if (k < literal.size()) {
      ++k;  // e or E
      const bool negative = literal[k] == '-';
      if (literal[k] == '+' || literal[k] == '-') ++k;
      // The exponent is clamped at 10^9, so a long run of exponent digits cannot overflow, and the
      // sign test still gets the right answer.
      for (; k < literal.size(); ++k) exponent = std::min<int64_t>(exponent * 10 + (literal[k] - '0'), 1'000'000'000);
      if (negative) exponent = -exponent;
    }
    return lead + exponent;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_left_ = kJsonDepthLimit;
};

}  // namespace

// JsonReader errors keep their message, line and column inside the decode error.
Result<Any> Any::from_json(std::string_view text) {
  JsonReader reader(text);
  auto value = reader.parse_document();
  if (!value) return std::unexpected(Error::invalid_json(std::move(value.error())));
  return std::move(*value);
}

// Escapes the quote, the backslash and every byte below 0x20, using the short forms where JSON has
// them. All other bytes, including non-ASCII UTF-8, are copied unchanged.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes compact JSON with no spaces, with the same number rules as any_to_json_value: undefined
// becomes null, and buffers become arrays of decimal byte values.
void write_any_json(const Any& value, std::string& out) {
  switch (value.kind()) {
    case Any::Kind::kNull:
    case Any::Kind::kUndefined:
      out += "null";
      break;
    case Any::Kind::kBool:
      out += *value.as_bool() ? "true" : "false";
      break;
    case Any::Kind::kNumber: {
      if (auto i = value.as_integer()) {
        out += std::to_string(*i);
        break;
      }
      const double x = *value.as_float();
      const int64_t s = saturating_to_i64(x);
      // An integral float is written as an integer, as in any_to_json_value; other floats go
      // through format_json_double.
      if (static_cast<double>(s) == x) out += std::to_string(s);
      else out += format_json_double(x);
      break;
    }
    case Any::Kind::kString:
      append_json_string(out, *value.as_string());
      break;
    case Any::Kind::kBuffer: {
      out += '[';
      bool first = true;
      for (const uint8_t b : *value.as_buffer()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      break;
    }
    case Any::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Any& element : *value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_any_json(element, out);
      }
      out += ']';
      break;
    }
    case Any::Kind::kMap: {
      out += '{';
      bool first = true;
      for (const auto& [key, v] : *value.as_map()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        write_any_json(v, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace crdt
