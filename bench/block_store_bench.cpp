// Cost of the engine core's hot paths: finding the block that holds a clock, and
// creating items of the local client in one write transaction.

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

// Appending n one-value items to a root array, each after the previous one.
void BM_CreateItems(benchmark::State& state) {
  for (auto _ : state) {
    crdt::Options options = crdt::Options::with_random_ids();
    options.client_id = kClient;
    crdt::Doc doc(options);
    crdt::BranchPtr list = doc.get_or_insert_root("list", crdt::TypeRef::array());
    crdt::TransactionMut txn = doc.transact_mut();
    crdt::ItemPosition position;
    position.parent = crdt::TypePtr::branch(list);
    for (int64_t i = 0; i < state.range(0); ++i) {
      position.left = txn.create_item(position, crdt::Any(i), nullptr);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateItems)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
