// Cost of the engine core's hot paths: finding the block that holds a clock,
// creating items of the local client in one write transaction, and commit's
// squashing of the many short runs a keystroke log leaves.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "crdt/block_store.h"
#include "crdt/doc.h"
#include "crdt/transact.h"

namespace {

using crdt::Block;
using crdt::ClientBlockList;
using crdt::ClientID;
using crdt::ID;

const ClientID kClient = ClientID::from_number(1);

// A list of n items of varied lengths, as a long edit history leaves it.
ClientBlockList make_list(int64_t n) {
  std::mt19937 rng(11);
  ClientBlockList list;
  uint32_t clock = 0;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t len = 1 + rng() % 8;
    list.push_back(Block::gc(crdt::BlockRange{ID(kClient, clock), len}));
    clock += len;
  }
  return list;
}

void BM_FindIndex(benchmark::State& state) {
  ClientBlockList list = make_list(state.range(0));
  uint32_t end = list.end_clock();
  std::mt19937 rng(3);
  std::vector<uint32_t> clocks(1024);
  for (uint32_t& c : clocks) c = rng() % end;
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.find_index(clocks[k++ % clocks.size()]));
  }
}
BENCHMARK(BM_FindIndex)->Arg(16)->Arg(1024)->Arg(65536);

// A document of the local client with one root array, and a position at its start.
struct ListDoc {
  ListDoc() : doc(options()), list(doc.get_or_insert_root("list", crdt::TypeRef::array())) {}
  static crdt::Options options() {
    crdt::Options options = crdt::Options::with_random_ids();
    options.client_id = kClient;
    return options;
  }
  crdt::ItemPosition start() const {
    crdt::ItemPosition position;
    position.parent = crdt::TypePtr::branch(list);
    return position;
  }
  crdt::Doc doc;
  crdt::BranchPtr list;
};

// Appending n one-value items to a root array, each after the previous one.
void BM_CreateItems(benchmark::State& state) {
  for (auto _ : state) {
    ListDoc fixture;
    crdt::TransactionMut txn = fixture.doc.transact_mut();
    crdt::ItemPosition position = fixture.start();
    for (int64_t i = 0; i < state.range(0); ++i) {
      position.left = txn.create_item(position, crdt::Any(i), nullptr);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateItems)->Arg(1000)->Arg(10000)->Arg(100000);

// Appends n one-value items to a root array and deletes two of every three, so that
// commit squashes n / 3 deleted pairs and n / 3 live runs; the timing covers the
// whole transaction, the commit included. Linear growth with n is the point.
void BM_CommitSquashesManyRuns(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    ListDoc fixture;
    {
      crdt::TransactionMut txn = fixture.doc.transact_mut();
      crdt::ItemPosition position = fixture.start();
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
    crdt::Transaction txn = fixture.doc.transact();
    const ClientBlockList* blocks = txn.store().blocks.get_client(kClient);
    if (blocks == nullptr || blocks->size() > static_cast<size_t>(n) / 3 * 2 + 2) {
      state.SkipWithError("the runs were not squashed");
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CommitSquashesManyRuns)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
