// Rendering a document of a workspace only when the registry lists it as active:
// trashed, unregistered and internal documents are refused by id before any of
// their rows are read.

#ifndef OSTREL_STORAGE_DOCS_RENDER_ACTIVE_DOCUMENT_H_
#define OSTREL_STORAGE_DOCS_RENDER_ACTIVE_DOCUMENT_H_

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "documents/markdown.h"
#include "storage/db/sqlite.h"
#include "storage/docs/doc_rows.h"
#include "support/error.h"

namespace ostrel::storage {

// The stored document id; fails with the errors of load_doc or, when it has no
// rows, with "Document not stored locally: {id}".
Result<crdt::Doc> load_stored_doc(sqlite::Connection& connection, std::string_view id);

// The rendering of the stored document id, whose registry entry the caller has
// already found active. Fails as load_stored_doc does, or with the rendering's error.
Result<documents::RenderedDocument> render_stored_document(sqlite::Connection& connection, std::string_view id);

// The rendering of document id built from its rows, already read; fails as
// render_stored_document does.
Result<documents::RenderedDocument> render_stored_rows(std::string_view id, const DocRows& rows);

// Fails with "Document is not active in this workspace: {id}" unless an entry of
// active has that id byte for byte.
Result<void> check_active(const std::vector<const nlohmann::json*>& active, std::string_view id);

// The rendering of document id when an active entry of meta's registry has that id
// byte for byte. Fails with the registry error, "Document is not active in this
// workspace: {id}", or the errors of render_stored_document.
Result<documents::RenderedDocument> render_active_document(sqlite::Connection& connection,
                                                           const nlohmann::json& meta, std::string_view id);

// The same, with meta's active entries already found.
Result<documents::RenderedDocument> render_active_document(sqlite::Connection& connection,
                                                           const std::vector<const nlohmann::json*>& active,
                                                           std::string_view id);

// The stored document id after the checks of render_active_document, for callers
// that go on to use the document itself: it is loaded once, and only checked to
// render, without rendering it. Fails as render_active_document does.
Result<crdt::Doc> load_active_document(sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active,
                                       std::string_view id);

// load_active_document in two steps, for a caller that weighs the stored rows before
// they are decoded: the rows of id once check_active passes, failing with its error or
// read_doc_rows's; then the document built from them, failing as load_active_document
// does with the rows read.
Result<DocRows> read_active_rows(sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active,
                                 std::string_view id);
Result<crdt::Doc> build_active_document(std::string_view id, DocRows rows);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_RENDER_ACTIVE_DOCUMENT_H_
