/*
 * Document handles and their options. A Doc shares one StoreInner, whose options sit behind an
 * atomic shared pointer: readers take a snapshot, and writers swap in a changed copy. Random
 * client ids and guids come from a per-thread generator. destroy tears down a tree of subdocuments
 * inside write transactions.
 */
#include "crdt/doc.h"

#include <random>
#include <vector>

#include "crdt/any.h"
#include "crdt/block.h"
#include "crdt/event.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"

namespace crdt {

uint64_t random_u64() {
  // Seeded once per thread from eight draws of the OS source, so threads never share generator
  // state.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(),
                       device()};
    return std::mt19937_64(seed);
  }();
  return generator();
}

std::string uuid_v4_from(uint64_t low, uint64_t high) {
  // Sets the version nibble of high to 4 and the top two bits of low to 10. Example: two zero
  // halves give "00000000-0000-4000-8000-000000000000".
  high = (high & ~uint64_t{0xF000}) | uint64_t{0x4000};
  low = (low & uint64_t{0x3FFFFFFFFFFFFFFF}) | uint64_t{0x8000000000000000};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  int digit = 0;
  for (uint64_t half : {high, low}) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      // Hyphens before digits 8, 12, 16 and 20 give the 8-4-4-4-12 groups, 36 characters in all.
      if (digit == 8 || digit == 12 || digit == 16 || digit == 20) text.push_back('-');
      text.push_back(kHex[(half >> shift) & 0xF]);
      ++digit;
    }
  }
  return text;
}

std::string random_uuid_v4() {
  const uint64_t high = random_u64();
  const uint64_t low = random_u64();
  return uuid_v4_from(low, high);
}

Options Options::with_random_ids() {
  Options options;
  // Shifting out 11 bits keeps client ids below 2 to the 53rd.
  options.client_id = ClientID::from_number(random_u64() >> 11);
  options.guid = make_shared_string(random_uuid_v4());
  return options;
}

Any Options::as_any() const {
  Any::Map map;
  // "gc" is the inverse of skip_gc.
  map.emplace("gc", Any::boolean(!skip_gc));
  if (collection_id) map.emplace("collectionId", Any::string(*collection_id));
  map.emplace("encoding", Any::integer(offset_kind == OffsetKind::kBytes ? 1 : 0));
  map.emplace("autoLoad", Any::boolean(auto_load));
  map.emplace("shouldLoad", Any::boolean(should_load));
  return Any::map(std::move(map));
}

Doc::Doc() : Doc(Options::with_random_ids()) {}

Doc::Doc(Options options, ItemPtr parent)
    : inner_(std::make_shared<StoreInner>(std::move(options), parent)) {}

std::shared_ptr<const Options> Doc::options() const { return inner_->options.load(); }

ClientID Doc::client_id() const { return options()->client_id; }

SharedString Doc::guid() const { return options()->guid; }

Transaction Doc::transact() const { return Transaction(*this); }

TransactionMut Doc::transact_mut() const { return TransactionMut(*this); }

BranchPtr Doc::get_or_insert_root(std::string_view name, const TypeRef& type_ref) const {
  TransactionMut txn(*this);
  // The write transaction opened here commits when it goes out of scope, after the root exists.
  return txn.store().get_or_create_root_type(make_shared_string(name), type_ref);
}

void Doc::set_client_and_collection(ClientID client, SharedString collection) const {
  std::shared_ptr<const Options> current = inner_->options.load();
  while (true) {
    auto next = std::make_shared<Options>(*current);
    next->client_id = client;
    if (!next->collection_id) next->collection_id = collection;
    // On failure, current is reloaded with the newer options, so the next pass copies those. The
    // weak form may also fail spuriously, hence the loop.
    if (inner_->options.compare_exchange_weak(current, std::move(next))) return;
  }
}

void Doc::destroy(TransactionMut* parent_txn) const {
  TransactionMut txn(*this);
  std::vector<Doc> subdocs;
  // The subdocuments are copied out first, and each is destroyed with this document's transaction
  // as its parent.
  for (const auto& [addr, subdoc] : txn.store().subdocs) subdocs.push_back(subdoc);
  for (const Doc& subdoc : subdocs) subdoc.destroy(&txn);
  if (parent_txn != nullptr) {
    // The store forgets its parent item. Only a subdocument still held by doc content in that item
    // is replaced.
    ItemPtr item = std::exchange(txn.store().parent, nullptr);
    if (item != nullptr && item->content.as_doc() != nullptr) {
      Options options = *this->options();
      // The replacement keeps these options but is not loaded.
      options.should_load = false;
      Doc fresh(std::move(options), item);
      SubdocChanges& changes = parent_txn->subdoc_changes_mut();
      // The replacement is recorded as added only when its item is live, and as removed in both
      // cases.
      if (!item->is_deleted()) changes.added.insert_or_assign(fresh.addr(), fresh);
      changes.removed.insert_or_assign(fresh.addr(), fresh);
      item->content.as_doc()->doc = fresh;
    }
  }
  emit_destroy(txn, *this);
}

std::string Doc::to_string() const {
  std::shared_ptr<const Options> current = options();
  return "Doc(id: " + current->client_id.to_string() + ", guid: " + *current->guid + ")";
}

std::optional<Doc> WeakDoc::lock() const {
  std::shared_ptr<StoreInner> inner = inner_.lock();
  if (!inner) return std::nullopt;
  return Doc(std::move(inner));
}

bool operator==(const Doc& a, const Doc& b) {
  return shared_string_eq(a.options()->guid, b.options()->guid);
}

}  // namespace crdt
