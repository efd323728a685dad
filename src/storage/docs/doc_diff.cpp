/*
 * Each helper opens a read transaction of its own. Take state_vector_of before changing the
 * document, then call encode_since afterwards to get only that change.
 */
#include "storage/docs/doc_diff.h"

#include "crdt/transaction.h"
#include "crdt/updates/encoder.h"

namespace ostrel::storage {

crdt::StateVector state_vector_of(const crdt::Doc& doc) {
  const crdt::Transaction txn = doc.transact();
  return txn.store().blocks.get_state_vector();
}

std::vector<uint8_t> encode_since(const crdt::Doc& doc, const crdt::StateVector& before) {
  const crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, before);
}

}  // namespace ostrel::storage
