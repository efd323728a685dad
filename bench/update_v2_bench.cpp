// The whole final state of a real editing trace (the writing of a paper) in the
// version 2 form: the version 1 state parsed into a fresh document that has a
// version 2 update observer, which receives the state as one version 2 update.
// Documents use a fixed client id so every figure is reproducible.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/trace_data.h"
#include "crdt/doc.h"
#include "crdt/event.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "crdt/updates/encoder_v2.h"

namespace {

using crdt::Doc;
using crdt::TextRef;
using ostrel::bench::trace_doc;
using ostrel::bench::trace_text;

// The trace replayed patch by patch, one transaction each, and its final state
// encoded as one version 1 update.
struct FinalState {
  std::vector<uint8_t> update_v1;
  std::string end_content;
};

const FinalState& final_state() {
  static const FinalState state = [] {
    const ostrel::bench::EditingTrace& trace = ostrel::bench::editing_trace();
    Doc doc = trace_doc();
    TextRef target = trace_text(doc);
    for (const ostrel::bench::TracePatch& patch : trace.patches) {
      crdt::TransactionMut txn = doc.transact_mut();
      ostrel::bench::apply_patch(txn, target, patch);
    }
    FinalState out;
    out.end_content = trace.end_content;
    crdt::Transaction txn = doc.transact();
    if (target.get_string(txn) != out.end_content) throw std::runtime_error("replay differs");
    out.update_v1 = crdt::encode_state_diff_v1(txn, crdt::StateVector());
    return out;
  }();
  return state;
}

// Parses the version 1 state into a fresh document with a version 2 update
// observer; the time covers decoding, applying and the commit that encodes the
// version 2 update for the observer.
void BM_TraceStateV2(benchmark::State& state) {
  const FinalState& fs = final_state();
  size_t v2_bytes = 0;
  for (auto _ : state) {
    Doc doc = trace_doc();
    size_t calls = 0;
    crdt::Subscription sub = crdt::observe_update_v2(
        doc, [&](crdt::TransactionMut&, const crdt::UpdateEvent& event) {
          ++calls;
          v2_bytes = event.update.size();
        });
    {
      auto decoded = crdt::Update::decode_v1(fs.update_v1);
      if (!decoded) {
        state.SkipWithError("the version 1 state does not decode");
        break;
      }
      crdt::TransactionMut txn = doc.transact_mut();
      if (!txn.apply_update(std::move(*decoded))) state.SkipWithError("the state does not apply");
    }
    state.PauseTiming();
    if (calls != 1) state.SkipWithError("the observer was not called once");
    TextRef text = trace_text(doc);
    {
      crdt::Transaction txn = doc.transact();
      if (text.get_string(txn) != fs.end_content) state.SkipWithError("parsed text differs");
    }
    state.ResumeTiming();
  }
  state.counters["v2_bytes"] = static_cast<double>(v2_bytes);
  state.counters["v1_bytes"] = static_cast<double>(fs.update_v1.size());
}
BENCHMARK(BM_TraceStateV2)->Unit(benchmark::kMillisecond);

// The version 2 encoding alone: the whole state, encoded from the transaction
// that applied it.
void BM_TraceEncodeV2(benchmark::State& state) {
  const FinalState& fs = final_state();
  size_t v2_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Doc doc = trace_doc();
    {
      auto decoded = crdt::Update::decode_v1(fs.update_v1);
      crdt::TransactionMut txn = doc.transact_mut();
      if (!decoded || !txn.apply_update(std::move(*decoded))) {
        state.SkipWithError("the version 1 state does not apply");
        break;
      }
      state.ResumeTiming();
      std::vector<uint8_t> update = crdt::encode_update_v2(txn);
      state.PauseTiming();
      v2_bytes = update.size();
    }
    state.ResumeTiming();
  }
  state.counters["v2_bytes"] = static_cast<double>(v2_bytes);
}
BENCHMARK(BM_TraceEncodeV2)->Unit(benchmark::kMillisecond);

}  // namespace
