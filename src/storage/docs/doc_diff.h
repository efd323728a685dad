// What a write appends for a document: the state vector taken before its change,
// and the change since then encoded as one version-1 update.

#ifndef OSTREL_STORAGE_DOCS_DOC_DIFF_H_
#define OSTREL_STORAGE_DOCS_DOC_DIFF_H_

#include <cstdint>
#include <vector>

#include "crdt/doc.h"
#include "crdt/state_vector.h"

namespace ostrel::storage {

// The document's state vector, read in its own read transaction.
// REQUIRES: the calling thread holds no transaction on doc.
crdt::StateVector state_vector_of(const crdt::Doc& doc);

// The blocks of doc that `before` does not cover, with doc's whole delete set.
// REQUIRES: the calling thread holds no transaction on doc.
std::vector<uint8_t> encode_since(const crdt::Doc& doc, const crdt::StateVector& before);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_DOC_DIFF_H_
