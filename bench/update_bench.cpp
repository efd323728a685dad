// A real editing trace (the writing of a paper, 259,778 patches) replayed into a
// text, then the final state encoded as one version 1 update, parsed into a fresh
// document, and the per-patch updates loaded one by one, all on documents with a
// fixed client id so every figure is reproducible.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/trace_data.h"
#include "crdt/doc.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "support/heap.h"

namespace {

using crdt::Doc;
using crdt::TextRef;
using ostrel::bench::apply_patch;
using ostrel::bench::editing_trace;
using ostrel::bench::EditingTrace;
using ostrel::bench::trace_doc;
using ostrel::bench::trace_text;
using ostrel::bench::TracePatch;

std::string read_text(const Doc& doc, const TextRef& text) {
  crdt::Transaction txn = doc.transact();
  return text.get_string(txn);
}

// Bytes the heap holds right now; 0 where the C library does not tell.
size_t heap_in_use() { return ostrel::heap_bytes_in_use().value_or(0); }

// The trace replayed once, with every transaction's own update (its new blocks
// and its deletions) and the text after the first half of the patches.
struct Replayed {
  Doc doc = trace_doc();
  std::vector<std::vector<uint8_t>> updates;
  std::string half_text;
};

const Replayed& replayed() {
  static const std::unique_ptr<Replayed> r = [] {
    auto out = std::make_unique<Replayed>();
    TextRef text = trace_text(out->doc);
    const std::vector<TracePatch>& patches = editing_trace().patches;
    out->updates.reserve(patches.size());
    for (size_t i = 0; i < patches.size(); ++i) {
      crdt::TransactionMut txn = out->doc.transact_mut();
      crdt::StateVector before = txn.store().blocks.get_state_vector();
      apply_patch(txn, text, patches[i]);
      crdt::EncoderV1 update(64);
      crdt::write_blocks_from(txn.store(), before, update);
      txn.delete_set.encode(update);
      out->updates.push_back(update.take());
      txn.commit();
      if (i + 1 == patches.size() / 2) out->half_text = text.get_string(txn);
    }
    return out;
  }();
  return *r;
}

std::vector<uint8_t> encode_whole(const Doc& doc) {
  crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, crdt::StateVector());
}

void BM_TraceReplay(benchmark::State& state) {
  const EditingTrace& t = editing_trace();
  for (auto _ : state) {
    Doc doc = trace_doc();
    TextRef text = trace_text(doc);
    for (const TracePatch& patch : t.patches) {
      crdt::TransactionMut txn = doc.transact_mut();
      apply_patch(txn, text, patch);
    }
    if (read_text(doc, text) != t.end_content) state.SkipWithError("replayed text differs from endContent");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.patches.size()));
  state.counters["patches"] = static_cast<double>(t.patches.size());
  state.counters["chars"] = static_cast<double>(t.end_content.size());
}
BENCHMARK(BM_TraceReplay)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TraceEncode(benchmark::State& state) {
  const Replayed& r = replayed();
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> update = encode_whole(r.doc);
    bytes = update.size();
    benchmark::DoNotOptimize(update.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TraceEncode)->Unit(benchmark::kMillisecond);

void BM_TraceParse(benchmark::State& state) {
  const std::vector<uint8_t> update = encode_whole(replayed().doc);
  const std::string& expected = editing_trace().end_content;
  size_t doc_heap = 0;
  for (auto _ : state) {
    size_t heap_before = heap_in_use();
    Doc doc = trace_doc();
    {
      // Decoded as the program loads a stored document: into the document's arena.
      crdt::TransactionMut txn = doc.transact_mut();
      auto decoded = crdt::Update::decode_v1(update, &txn.store().blocks.arena);
      if (!decoded) {
        state.SkipWithError("the encoded state does not decode");
        break;
      }
      if (!txn.apply_update(std::move(*decoded))) state.SkipWithError("the encoded state does not apply");
    }
    doc_heap = heap_in_use() - heap_before;
    if (read_text(doc, trace_text(doc)) != expected) state.SkipWithError("parsed text differs from endContent");
  }
  state.counters["bytes"] = static_cast<double>(update.size());
  state.counters["doc_heap_bytes"] = static_cast<double>(doc_heap);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * update.size()));
}
BENCHMARK(BM_TraceParse)->Unit(benchmark::kMillisecond);

// The per-patch updates of the whole log (argument 2) or of its first half (1),
// applied one by one in one write transaction as a stored document is loaded.
void BM_TraceLogLoad(benchmark::State& state) {
  const Replayed& r = replayed();
  size_t count = state.range(0) == 2 ? r.updates.size() : r.updates.size() / 2;
  const std::string& expected = state.range(0) == 2 ? editing_trace().end_content : r.half_text;
  for (auto _ : state) {
    Doc doc = trace_doc();
    {
      crdt::TransactionMut txn = doc.transact_mut();
      for (size_t i = 0; i < count; ++i) {
        auto decoded = crdt::Update::decode_v1(r.updates[i]);
        if (!decoded || !txn.apply_update(std::move(*decoded))) {
          state.SkipWithError("a patch update does not load");
          break;
        }
      }
    }
    if (read_text(doc, trace_text(doc)) != expected) state.SkipWithError("loaded text differs");
    crdt::Transaction txn = doc.transact();
    if (txn.store().pending_blocks || txn.store().pending_deletes) state.SkipWithError("parts left pending");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["updates"] = static_cast<double>(count);
}
BENCHMARK(BM_TraceLogLoad)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
