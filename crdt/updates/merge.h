// Merging updates without a document: several encoded updates into one, and a
// document's pending blocks and deletes into every update it encodes.

#ifndef CRDT_UPDATES_MERGE_H_
#define CRDT_UPDATES_MERGE_H_

#include <cstdint>
#include <span>
#include <vector>

#include "crdt/encoding/read.h"

namespace crdt {

struct Store;

// Decodes each update, merges them (earlier ones win where they overlap) and
// encodes the result; the first decoding error when one does not decode.
encoding::read::Result<std::vector<uint8_t>> merge_encoded_updates_v1(
    std::span<const std::vector<uint8_t>> updates);

// The update with the store's pending blocks and pending deletes merged in; the
// bytes unchanged when nothing is pending.
std::vector<uint8_t> merge_pending_v1(std::vector<uint8_t> update, const Store& store);

}  // namespace crdt

#endif  // CRDT_UPDATES_MERGE_H_
