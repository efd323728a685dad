// Read transactions: a shared hold on a document's store lock with a read-only
// view of its store. ReadTxn is the view that read and write transactions share,
// so reading operations take either.

#ifndef CRDT_TRANSACTION_H_
#define CRDT_TRANSACTION_H_

#include "crdt/doc.h"
#include "crdt/store.h"
#include "crdt/store_lock.h"

namespace crdt {

// What every transaction offers for reading.
class ReadTxn {
 public:
  const Store& store() const { return *store_; }
  const Doc& doc() const { return doc_; }

 protected:
  ReadTxn(Doc doc, Store* store) : doc_(std::move(doc)), store_(store) {}
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  ~ReadTxn() = default;

  Doc doc_;  // keeps the document alive while the transaction lives
  Store* store_;
};

class Transaction : public ReadTxn {
 public:
  // Takes the lock shared; called by Doc::transact.
  explicit Transaction(Doc doc);
  Transaction(Transaction&&) = delete;

 private:
  SharedStoreGuard guard_;
};

}  // namespace crdt

#endif  // CRDT_TRANSACTION_H_
