// Documents: a Doc is a cheap shared handle to one document's options and its
// store behind the store lock. Read transactions share the lock, write
// transactions hold it alone and commit when they end.

#ifndef CRDT_DOC_H_
#define CRDT_DOC_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/ids.h"
#include "crdt/offset_kind.h"
#include "crdt/shared_string.h"

namespace crdt {

class Any;
class MapRef;
struct Branch;
using BranchPtr = Branch*;
struct Item;
using ItemPtr = Item*;
struct TypeRef;
struct StoreInner;
class Transaction;
class TransactionMut;

// A document's options; immutable once shared.
struct Options {
  ClientID client_id;
  SharedString guid;
  SharedString collection_id;  // none by default
  OffsetKind offset_kind = OffsetKind::kBytes;
  bool skip_gc = false;
  bool auto_load = false;
  bool should_load = true;
  bool cleanup_formatting = false;

  // Options::default: a fresh random client id and guid, the rest as above.
  static Options with_random_ids();

  // The map form written with subdocuments: "gc", "collectionId" (when present),
  // "encoding" (1 for bytes, 0 for UTF-16), "autoLoad", "shouldLoad".
  Any as_any() const;
};

// A 64-bit draw from this thread's generator, seeded once from the OS.
uint64_t random_u64();

// The version 4 UUID text of the 128-bit number high:low (lower-case, hyphenated).
std::string uuid_v4_from(uint64_t low, uint64_t high);

// A random version 4 UUID text, for document guids, document ids and backup names.
std::string random_uuid_v4();

// The address of a document's shared state: its identity in maps of documents.
using DocAddr = const StoreInner*;

class Doc {
 public:
  // Doc::new: a document with random client id and guid.
  Doc();
  // Doc::with_options: parent is the item holding a subdocument, or none.
  explicit Doc(Options options, ItemPtr parent = nullptr);

  // The current options (a shared snapshot).
  std::shared_ptr<const Options> options() const;
  ClientID client_id() const;
  SharedString guid() const;
  DocAddr addr() const { return inner_.get(); }

  // Opens a read transaction; blocks while a writer holds or awaits the lock.
  // Faults when this thread already holds a transaction on the document.
  Transaction transact() const;
  // Opens a write transaction; blocks until the lock is free. Faults when this
  // thread already holds a transaction on the document.
  TransactionMut transact_mut() const;

  // The root type of that name, created with the kind when missing (an undefined
  // root takes the kind). REQUIRES: no transaction open on this document.
  BranchPtr get_or_insert_root(std::string_view name, const TypeRef& type_ref) const;
  // The root map of that name, created when missing (defined with the map).
  // REQUIRES: as above.
  MapRef get_or_insert_map(std::string_view name) const;

  // Replaces the options by a copy with this client id and, unless the document
  // already has one, this collection id.
  void set_client_and_collection(ClientID client, SharedString collection) const;

  // Destroys the document's subdocuments and, inside the parent's write
  // transaction, replaces this subdocument in its item by a fresh unloaded one.
  void destroy(TransactionMut* parent_txn) const;

  // "Doc(id: {client number}, guid: {guid})".
  std::string to_string() const;

  // Equal when the guids are equal.
  friend bool operator==(const Doc& a, const Doc& b);

  StoreInner& inner() const { return *inner_; }

 private:
  friend class WeakDoc;
  explicit Doc(std::shared_ptr<StoreInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<StoreInner> inner_;
};

// A reference to a document that does not keep it alive: a subdocument's item
// names the document holding it this way, since that document owns the item.
class WeakDoc {
 public:
  explicit WeakDoc(const Doc& doc) : inner_(doc.inner_) {}

  // The document, or none when it is gone.
  std::optional<Doc> lock() const;

 private:
  std::weak_ptr<StoreInner> inner_;
};

}  // namespace crdt

#endif  // CRDT_DOC_H_
