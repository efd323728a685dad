// The whole final state of a real editing trace (the writing of a paper) in the
// version 2 form: the version 1 state parsed into a fresh document that has a
// version 2 update observer, which receives the state as one version 2 update.
// Documents use a fixed client id so every figure is reproducible.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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

constexpr uint64_t kClient = 2147483647;
const char* const kTracePath = OSTREL_SHARED_DIR "/bench-data/automerge-paper.json.gz";

Doc new_doc() {
  crdt::Options options = crdt::Options::with_random_ids();
  options.client_id = crdt::ClientID::from_number(kClient);
  return Doc(std::move(options));
}

TextRef text_of(const Doc& doc) {
  return TextRef(doc.get_or_insert_root("text", crdt::TypeRef::text()));
}

// The trace replayed patch by patch, one transaction each, and its final state
// encoded as one version 1 update.
struct FinalState {
  std::vector<uint8_t> update_v1;
  std::string end_content;
};

const FinalState& final_state() {
  static const FinalState state = [] {
    std::string command = std::string("gzip -dc '") + kTracePath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run gzip");
    std::string text;
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    if (pclose(pipe) != 0) throw std::runtime_error(std::string("cannot read ") + kTracePath);
    nlohmann::json json = nlohmann::json::parse(text);

    Doc doc = new_doc();
    TextRef target = text_of(doc);
    for (const auto& txn_json : json.at("txns")) {
      for (const auto& patch : txn_json.at("patches")) {
        crdt::TransactionMut txn = doc.transact_mut();
        uint32_t position = patch.at(0).get<uint32_t>();
        uint32_t deleted = patch.at(1).get<uint32_t>();
        std::string inserted = patch.at(2).get<std::string>();
        if (deleted > 0) target.remove_range(txn, position, deleted);
        if (!inserted.empty()) target.insert(txn, position, inserted);
      }
    }
    FinalState out;
    out.end_content = json.at("endContent").get<std::string>();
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
    Doc doc = new_doc();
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
    TextRef text = text_of(doc);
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
    Doc doc = new_doc();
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
