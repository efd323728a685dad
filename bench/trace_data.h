// The editing trace the update benchmarks replay: the writing of a paper, 259,778
// patches to one text, loaded once. Documents carry a fixed client id so every
// figure is reproducible.

#ifndef BENCH_TRACE_DATA_H_
#define BENCH_TRACE_DATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "crdt/doc.h"
#include "crdt/transact.h"
#include "crdt/types/text.h"

namespace ostrel::bench {

// One edit: deleted units removed at position, then inserted put there.
struct TracePatch {
  uint32_t position;
  uint32_t deleted;
  std::string inserted;
};

struct EditingTrace {
  std::vector<TracePatch> patches;
  std::string end_content;  // the text once every patch is applied
};

// The trace, read and parsed on the first call. Throws when it cannot be read.
const EditingTrace& editing_trace();

// A fresh document with the benchmarks' fixed client id.
crdt::Doc trace_doc();

// The root text the trace is replayed into.
crdt::TextRef trace_text(const crdt::Doc& doc);

// Applies one patch to the text.
void apply_patch(crdt::TransactionMut& txn, const crdt::TextRef& text, const TracePatch& patch);

}  // namespace ostrel::bench

#endif  // BENCH_TRACE_DATA_H_
