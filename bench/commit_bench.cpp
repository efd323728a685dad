// Cost of commit's squashing: one write transaction that leaves many short runs
// to merge, both of deleted items and of live ones, as loading a keystroke log does.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "crdt/block_store.h"
#include "crdt/doc.h"
#include "crdt/transact.h"

namespace {

const crdt::ClientID kClient = crdt::ClientID::from_number(1);

// Appends n one-value items to a root array and deletes two of every three, so that
// commit squashes n / 3 deleted pairs and n / 3 live runs; the timing covers the
// whole transaction, the commit included. Linear growth with n is the point.
void BM_CommitSquashesManyRuns(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    crdt::Options options = crdt::Options::with_random_ids();
    options.client_id = kClient;
    crdt::Doc doc(options);
    crdt::BranchPtr list = doc.get_or_insert_root("list", crdt::TypeRef::array());
    {
      crdt::TransactionMut txn = doc.transact_mut();
      crdt::ItemPosition position;
      position.parent = crdt::TypePtr::branch(list);
      std::vector<crdt::ItemPtr> items;
      items.reserve(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        position.left = txn.create_item(position, crdt::Any(i), nullptr);
        items.push_back(position.left);
      }
      for (size_t i = 0; i + 1 < items.size(); i += 3) {
        txn.delete_item(items[i]);
        txn.delete_item(items[i + 1]);
      }
    }
    crdt::Transaction txn = doc.transact();
    const crdt::ClientBlockList* blocks = txn.store().blocks.get_client(kClient);
    if (blocks == nullptr || blocks->size() > static_cast<size_t>(n) / 3 * 2 + 2) {
      state.SkipWithError("the runs were not squashed");
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CommitSquashesManyRuns)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
