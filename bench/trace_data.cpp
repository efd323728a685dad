/*
 * Reads the gzip-compressed editing trace by piping it through the gzip command, parses the JSON
 * into patches plus the expected final text, and caches the result in a static on first use.
 * trace_doc and trace_text give a fresh document with a fixed client id and its root text, and
 * apply_patch replays one patch into that text.
 */
#include "bench/trace_data.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
namespace ostrel::bench {

namespace {

constexpr uint64_t kClient = 2147483647;
const char* const kTracePath = OSTREL_BENCH_DATA_DIR "/automerge-paper.json.gz";

// The trace is gzip-compressed JSON; gzip does the inflating.
EditingTrace load_trace() {
  std::string command = std::string("gzip -dc '") + kTracePath + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run gzip");
  std::string text;
  char buf[1 << 16];
  // Reads 64 KiB at a time until fread returns 0.
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  // A nonzero gzip exit, such as for a missing file, becomes an exception.
  if (pclose(pipe) != 0) throw std::runtime_error(std::string("cannot read ") + kTracePath);
  nlohmann::json json = nlohmann::json::parse(text);
  EditingTrace trace;
  trace.end_content = json.at("endContent").get<std::string>();
  for (const auto& txn : json.at("txns")) {
    for (const auto& patch : txn.at("patches")) {
      // Each patch is an array of position, count deleted and inserted text.
      trace.patches.push_back(TracePatch{patch.at(0).get<uint32_t>(), patch.at(1).get<uint32_t>(),
                                         patch.at(2).get<std::string>()});
    }
  }
  return trace;
}

}  // namespace

const EditingTrace& editing_trace() {
  // If load_trace throws, the static stays uninitialized and the next call tries again.
  static const EditingTrace loaded = load_trace();
  return loaded;
}

crdt::Doc trace_doc() {
  crdt::Options options = crdt::Options::with_random_ids();
  options.client_id = crdt::ClientID::from_number(kClient);
  return crdt::Doc(std::move(options));
}

crdt::TextRef trace_text(const crdt::Doc& doc) {
  return crdt::TextRef(doc.get_or_insert_root("text", crdt::TypeRef::text()));
}

void apply_patch(crdt::TransactionMut& txn, const crdt::TextRef& text, const TracePatch& patch) {
  // The delete runs first, so the inserted text lands at position rather than inside the range
  // being removed.
  if (patch.deleted > 0) text.remove_range(txn, patch.position, patch.deleted);
  if (!patch.inserted.empty()) text.insert(txn, patch.position, patch.inserted);
}

}  // namespace ostrel::bench
