/*
 * Read transactions take the store lock shared and fault first with any commit fault the document
 * has kept.
 */
#include "crdt/transaction.h"

#include "crdt/fault.h"

namespace crdt {

Transaction::Transaction(Doc doc)
    : ReadTxn(doc, &doc.inner().store), guard_(doc.inner().lock) {
  if (doc.inner().commit_fault) fault(*doc.inner().commit_fault);
}

}  // namespace crdt
