// Rebuilding a stored document in memory: its snapshot, then its update rows in
// clock order, applied to a fresh document in one write transaction; data that
// does not decode, or leaves blocks or deletions waiting, is refused.

#ifndef OSTREL_STORAGE_DOCS_LOAD_DOC_H_
#define OSTREL_STORAGE_DOCS_LOAD_DOC_H_

#include <optional>
#include <string_view>

#include "crdt/doc.h"
#include "storage/db/sqlite.h"
#include "storage/docs/doc_rows.h"
#include "support/error.h"

namespace ostrel::storage {

// The document doc_id of the connection's database with a fresh random client id;
// none when it has neither a snapshot nor an update row. Fails with "Invalid Yjs
// data for {}" (the decode error as cause), the engine's error for an update it
// refuses, or "Incomplete Yjs data for {}; let Ostrel finish persisting/syncing it".
// Reads inside the caller's transaction, so a writer sees its own appends.
Result<std::optional<crdt::Doc>> load_doc(sqlite::Connection& connection, std::string_view doc_id);

// The document doc_id built from rows already read, as load_doc builds it.
Result<std::optional<crdt::Doc>> build_doc(std::string_view doc_id, const DocRows& rows);

// The same, freeing each row once applied, as load_doc does.
Result<std::optional<crdt::Doc>> build_doc(std::string_view doc_id, DocRows&& rows);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_LOAD_DOC_H_
