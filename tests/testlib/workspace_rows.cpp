/*
 * Produces update bytes from documents and appends them to a workspace database. edit encodes only
 * what change added since the state vector taken before it, and whole_update encodes against an
 * empty one.
 */
#include "testlib/workspace_rows.h"

#include <cstdio>

#include "crdt/state_vector.h"
#include "crdt/transaction.h"
#include "crdt/updates/encoder.h"

namespace ostrel::testlib {

std::vector<uint8_t> edit(const crdt::Doc& doc, const std::function<void(crdt::TransactionMut&)>& change) {
  crdt::StateVector before;
  {
    const crdt::Transaction txn = doc.transact();
    before = txn.store().blocks.get_state_vector();
  }
  {
    crdt::TransactionMut txn = doc.transact_mut();
    change(txn);
  }
  const crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, before);
}

std::vector<uint8_t> whole_update(const crdt::Doc& doc) {
  const crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, crdt::StateVector());
}

void WorkspaceRows::append(std::string_view doc_id, const std::vector<uint8_t>& update) {
  if (error_) return;
  // Clocks stay in order as text for 28 days' worth of milliseconds, far beyond any fill.
  const int64_t ms = rows_++;
  char clock[48];
  std::snprintf(clock, sizeof clock, "2024-05-%02d %02d:%02d:%02d.%03d", static_cast<int>(1 + ms / 86400000 % 28),
                static_cast<int>(ms / 3600000 % 24), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  auto appended = connection_.execute("INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,?3)",
                                      {doc_id, update, std::string_view(clock)});
  if (!appended) error_ = Error::caused_by("Cannot append an update row", appended.error());
}

}  // namespace ostrel::testlib
