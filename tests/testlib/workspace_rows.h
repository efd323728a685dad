// Building document rows for tests and benchmarks: the update one edit of a document
// makes, the whole state of a document, and a writer that appends update rows to a
// workspace database with increasing clocks.

#ifndef OSTREL_TESTS_TESTLIB_WORKSPACE_ROWS_H_
#define OSTREL_TESTS_TESTLIB_WORKSPACE_ROWS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "crdt/doc.h"
#include "crdt/transact.h"
#include "storage/db/sqlite.h"
#include "support/error.h"

namespace ostrel::testlib {

// The update of one edit made by change: what the document gained since before it.
std::vector<uint8_t> edit(const crdt::Doc& doc, const std::function<void(crdt::TransactionMut&)>& change);

// The document's whole state as one update.
std::vector<uint8_t> whole_update(const crdt::Doc& doc);

// Appends update rows to a workspace database being filled. The first failure is
// kept and later appends are skipped, so a fill needs no check after every row.
class WorkspaceRows {
 public:
  explicit WorkspaceRows(sqlite::Connection& connection) : connection_(connection) {}

  // Appends one update row, created a millisecond after the row appended before it.
  void append(std::string_view doc_id, const std::vector<uint8_t>& update);

  sqlite::Connection& connection() { return connection_; }

  // The first failed append, if any.
  const std::optional<Error>& error() const { return error_; }

 private:
  sqlite::Connection& connection_;
  int64_t rows_ = 0;
  std::optional<Error> error_;
};

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_WORKSPACE_ROWS_H_
