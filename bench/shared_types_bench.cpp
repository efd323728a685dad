// Cost of editing and reading shared types: typing into a text one character per
// transaction (each commit squashes the new item into the run), filling a map
// with nested maps, appending to an array, and converting a map to Any.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "crdt/doc.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"

namespace {

crdt::Doc make_doc() {
  crdt::Options options = crdt::Options::with_random_ids();
  options.client_id = crdt::ClientID::from_number(1);
  return crdt::Doc(options);
}

void BM_TypeCharacters(benchmark::State& state) {
  for (auto _ : state) {
    crdt::Doc doc = make_doc();
    crdt::TextRef text(doc.get_or_insert_root("t", crdt::TypeRef::text()));
    for (int64_t i = 0; i < state.range(0); ++i) {
      auto txn = doc.transact_mut();
      text.insert(txn, static_cast<uint32_t>(i), "x");
    }
    benchmark::DoNotOptimize(text.branch()->start);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TypeCharacters)->Arg(100)->Arg(1000);

// A map of n block maps with a few keys each, as a page's "blocks" map holds.
crdt::MapRef fill_blocks(const crdt::Doc& doc, int64_t n) {
  crdt::MapRef blocks = doc.get_or_insert_map("blocks");
  auto txn = doc.transact_mut();
  for (int64_t i = 0; i < n; ++i) {
    std::string id = "block-" + std::to_string(i);
    crdt::MapRef block = blocks.insert(txn, id, crdt::MapPrelim{{"sys:id", id},
                                                                {"sys:flavour", "ostrel:paragraph"},
                                                                {"prop:type", "text"}});
    block.insert(txn, "prop:text", crdt::TextPrelim("some paragraph text"));
  }
  return blocks;
}

void BM_FillBlockMaps(benchmark::State& state) {
  for (auto _ : state) {
    crdt::Doc doc = make_doc();
    benchmark::DoNotOptimize(fill_blocks(doc, state.range(0)).branch());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillBlockMaps)->Arg(100)->Arg(1000);

void BM_MapToAny(benchmark::State& state) {
  crdt::Doc doc = make_doc();
  crdt::MapRef blocks = fill_blocks(doc, state.range(0));
  auto txn = doc.transact();
  for (auto _ : state) benchmark::DoNotOptimize(blocks.to_json(txn));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapToAny)->Arg(100)->Arg(1000);

void BM_ArrayPushBack(benchmark::State& state) {
  for (auto _ : state) {
    crdt::Doc doc = make_doc();
    crdt::ArrayRef array(doc.get_or_insert_root("a", crdt::TypeRef::array()));
    auto txn = doc.transact_mut();
    for (int64_t i = 0; i < state.range(0); ++i) array.push_back(txn, "value");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrayPushBack)->Arg(100)->Arg(1000);

}  // namespace
