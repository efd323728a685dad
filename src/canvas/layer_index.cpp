/*
 * Computes the next layer key. next_index adds one to a key's integer part, base 62 with carry,
 * and moves to another head letter when that part overflows. next_element_index feeds it the
 * largest key found in the element maps and the block maps. LayerKeys keeps the last key it gave,
 * so only its first call scans.
 */
#include "canvas/layer_index.h"

#include <cstddef>

#include "crdt/out.h"

namespace ostrel::canvas {
namespace {

// The digits ascend in ASCII order, so comparing keys by bytes gives the same order as comparing
// their digits.
constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool is_digit(char c) { return kDigits.find(c) != std::string_view::npos; }

// Raises `largest` to the text form of map[key] for every live map value of `map`.
void collect_largest(const crdt::ReadTxn& txn, const crdt::MapRef& map, std::string_view key,
                     std::optional<std::string>& largest) {
  for (const auto& [id, value] : map.iter(txn)) {
    if (value.kind() != crdt::Out::Kind::kMap) continue;
    const std::optional<crdt::Out> index = crdt::MapRef(value.as_branch()).get(txn, key);
    if (!index) continue;
    std::string text = index->to_string(txn);
    // Plain string comparison picks the largest, which for keys drawn from kDigits is their layer
    // order.
    if (!largest || text > *largest) largest = std::move(text);
  }
}

}  // namespace

Result<std::string> next_index(std::optional<std::string_view> key) {
  if (!key) return std::string("a0");
  const std::string_view k = *key;
  if (k.empty()) return fail("Empty canvas layer index");
  const char head = k[0];
  size_t n = 0;
  // A lower-case head means an integer part of that many digits past it ('a' one, 'b' two). An
  // upper-case head counts up from 'Z' ('Z' one, 'Y' two).
  if (head >= 'a' && head <= 'z') {
    n = static_cast<size_t>(head - 'a') + 1;
  } else if (head >= 'A' && head <= 'Z') {
    n = static_cast<size_t>('Z' - head) + 1;
  } else {
    return fail("Unsupported canvas layer index: " + std::string(k));
  }
  // For example, "a0" has n 1 and needs two bytes. Any bytes after the integer part are the
  // fraction, which is checked but not kept.
  if (k.size() < 1 + n) return fail("Invalid canvas layer index: " + std::string(k));
  for (char c : k.substr(1)) {
    if (!is_digit(c)) return fail("Invalid canvas layer index: " + std::string(k));
  }

  std::string integer(k.substr(1, n));
  // Adds one at the last digit and carries leftward through 'z' digits. For example, "b1z" becomes
  // "b20".
  for (size_t i = integer.size(); i-- > 0;) {
    if (integer[i] != 'z') {
      integer[i] = kDigits[kDigits.find(integer[i]) + 1];
      return std::string(1, head) + integer;  // the fraction is dropped
    }
    integer[i] = '0';
  }
  // Every digit was "z": the integer part outgrows its head.
  if (head == 'Z') return std::string("a0");
  if (head == 'z') return fail("Canvas layer index exhausted");
  // Worked cases: "az" becomes "b00", a longer integer part. Under an upper-case head the part
  // shrinks, so "Yzz" becomes "Z0". "Zz" becomes "a0" in the line above.
  if (head >= 'a') return std::string(1, static_cast<char>(head + 1)) + std::string(n + 1, '0');
  return std::string(1, static_cast<char>(head + 1)) + std::string(n - 1, '0');
}

Result<std::string> next_element_index(const crdt::ReadTxn& txn, const crdt::MapRef& elements) {
  std::optional<std::string> largest;
  collect_largest(txn, elements, "index", largest);
  // The root "blocks" may be absent, and then only elements count toward the largest key.
  if (const crdt::BranchPtr blocks = txn.store().get_root_type("blocks")) {
    collect_largest(txn, crdt::MapRef(blocks), "prop:index", largest);
  }
  if (!largest) return next_index(std::nullopt);
  return next_index(*largest);
}

Result<std::string> LayerKeys::next(const crdt::ReadTxn& txn, const crdt::MapRef& elements) {
  // After the first key, the cached key is stepped without scanning. A failure leaves last_ as it
  // was, so the next call starts from the same state.
  auto key = last_ ? next_index(*last_) : next_element_index(txn, elements);
  if (key) last_ = *key;
  return key;
}

}  // namespace ostrel::canvas
