// Layer index keys: fractional base-62 keys that order a canvas's objects from
// bottom to top by their bytes. New objects only ever go on top: each gets the key
// after the largest key the document holds.

#ifndef OSTREL_CANVAS_LAYER_INDEX_H_
#define OSTREL_CANVAS_LAYER_INDEX_H_

#include <optional>
#include <string>
#include <string_view>

#include "crdt/transaction.h"
#include "crdt/types/map.h"
#include "support/error.h"

namespace ostrel::canvas {

// The key after `key` ("a0" after none), without fraction digits. Fails with
// "Empty canvas layer index", "Unsupported canvas layer index: {key}" (a head that is
// not an ASCII letter), "Invalid canvas layer index: {key}" (too short, or a byte
// outside the alphabet) or "Canvas layer index exhausted".
Result<std::string> next_index(std::optional<std::string_view> key);

// The key for a new element or canvas block: next_index of the largest "index" of
// the live element maps of `elements` and "prop:index" of the live block maps of the
// root "blocks". Scans every time and writes nothing.
Result<std::string> next_element_index(const crdt::ReadTxn& txn, const crdt::MapRef& elements);

// The keys of the new objects of one run of writes: the first is
// next_element_index's, each later one next_index of the key before. A key after
// another is always the greater, so this is what a scan before each object would
// give, as long as the run writes no other layer key.
class LayerKeys {
 public:
  // The key for the next new object; fails as next_element_index and next_index do.
  Result<std::string> next(const crdt::ReadTxn& txn, const crdt::MapRef& elements);

 private:
  std::optional<std::string> last_;
};

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_LAYER_INDEX_H_
