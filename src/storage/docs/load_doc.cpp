/*
 * Rebuilds a stored document by decoding its snapshot row and then each update row into one write
 * transaction on a new crdt::Doc. The transaction is committed only when nothing is left pending.
 * load_doc and the rvalue build_doc hand the rows over as mutable, so each blob is released as
 * soon as it is applied, while the const build_doc leaves the caller's rows intact. A row set with
 * neither snapshot nor updates yields an empty optional, not an error.
 */
#include "storage/docs/load_doc.h"

#include <string>
#include <type_traits>

#include "crdt/transact.h"
#include "crdt/update.h"

namespace ostrel::storage {
namespace {

Result<void> apply_blob(crdt::TransactionMut& txn, std::string_view doc_id, const sqlite::Bytes& blob) {
  // Decoding allocates into this transaction's store arena, so the update must be decoded against
  // the same document it is then applied to.
  auto update = crdt::Update::decode_v1(blob, &txn.store().blocks.arena);
  if (!update) {
    return std::unexpected(Error::caused_by("Invalid Yjs data for " + std::string(doc_id), update.error().to_string()));
  }
  if (auto applied = txn.apply_update(std::move(*update)); !applied) return fail(applied.error().to_string());
  return {};
}

// The rows applied in order to a fresh document. Rows the caller gives up are freed
// one by one as they are applied, so a large document is never held beside all of them.
template <class Rows>
Result<std::optional<crdt::Doc>> build(std::string_view doc_id, Rows& rows) {
  // True only for a non-const Rows, that is for load_doc and the rvalue build_doc; swapping each
  // row with a fresh empty Bytes drops its storage.
  constexpr bool kRelease = !std::is_const_v<Rows>;
  if (rows.empty()) return std::optional<crdt::Doc>();
  crdt::Doc doc;
  crdt::TransactionMut txn = doc.transact_mut();
  if (rows.snapshot) {
    if (auto applied = apply_blob(txn, doc_id, *rows.snapshot); !applied) return std::unexpected(applied.error());
    if constexpr (kRelease) sqlite::Bytes().swap(*rows.snapshot);
  }
  for (auto& blob : rows.updates) {
    if (auto applied = apply_blob(txn, doc_id, blob); !applied) return std::unexpected(applied.error());
    if constexpr (kRelease) sqlite::Bytes().swap(blob);
  }
  // Blocks or deletions still waiting mean some update depends on data not among the rows;
  // returning here skips the commit.
  if (txn.store().pending_blocks || txn.store().pending_deletes) {
    return fail("Incomplete Yjs data for " + std::string(doc_id) + "; let Ostrel finish persisting/syncing it");
  }
  txn.commit();
  return std::optional<crdt::Doc>(std::move(doc));
}

}  // namespace

Result<std::optional<crdt::Doc>> load_doc(sqlite::Connection& connection, std::string_view doc_id) {
  auto rows = read_doc_rows(connection, doc_id);
  if (!rows) return std::unexpected(rows.error());
  return build(doc_id, *rows);
}

Result<std::optional<crdt::Doc>> build_doc(std::string_view doc_id, const DocRows& rows) { return build(doc_id, rows); }

Result<std::optional<crdt::Doc>> build_doc(std::string_view doc_id, DocRows&& rows) { return build(doc_id, rows); }

}  // namespace ostrel::storage
