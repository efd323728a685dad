/*
 * Loads or renders a workspace document, and turns a document with no rows into a "not stored
 * locally" error through stored_doc. The active variants first run check_active against the
 * registry's active entries, so an inactive id fails before read_doc_rows touches its rows.
 * load_active_document splits into read_active_rows and build_active_document. The built document
 * goes through check_renders rather than render, so the caller gets the document itself and still
 * fails on anything that would not render.
 */
#include "storage/docs/render_active_document.h"

#include <string>
#include <utility>

#include "storage/docs/active_pages.h"
#include "storage/docs/load_doc.h"

namespace ostrel::storage {
namespace {

Result<crdt::Doc> stored_doc(std::string_view id, Result<std::optional<crdt::Doc>> doc) {
  if (!doc) return std::unexpected(doc.error());
  // load_doc's empty optional becomes an error here, so every success carries a document.
  if (!doc->has_value()) return fail("Document not stored locally: " + std::string(id));
  return std::move(**doc);
}

}  // namespace

Result<crdt::Doc> load_stored_doc(sqlite::Connection& connection, std::string_view id) {
  return stored_doc(id, load_doc(connection, id));
}

Result<documents::RenderedDocument> render_stored_document(sqlite::Connection& connection, std::string_view id) {
  auto doc = load_stored_doc(connection, id);
  if (!doc) return std::unexpected(doc.error());
  return documents::render(*doc);
}

Result<documents::RenderedDocument> render_stored_rows(std::string_view id, const DocRows& rows) {
  auto doc = stored_doc(id, build_doc(id, rows));
  if (!doc) return std::unexpected(doc.error());
  return documents::render(*doc);
}

Result<documents::RenderedDocument> render_active_document(sqlite::Connection& connection,
                                                           const nlohmann::json& meta, std::string_view id) {
  // The registry is worked out from meta on each call; a caller rendering many documents can pass
  // the active entries to the overload below instead.
  auto active = active_pages(meta);
  if (!active) return std::unexpected(active.error());
  return render_active_document(connection, *active, id);
}

Result<void> check_active(const std::vector<const nlohmann::json*>& active, std::string_view id) {
  for (const nlohmann::json* entry : active) {
    // The ids are compared exactly, with no normalising on either side.
    if (entry->at("id").get_ref<const std::string&>() == id) return {};
  }
  return fail("Document is not active in this workspace: " + std::string(id));
}

Result<documents::RenderedDocument> render_active_document(sqlite::Connection& connection,
                                                           const std::vector<const nlohmann::json*>& active,
                                                           std::string_view id) {
  if (auto checked = check_active(active, id); !checked) return std::unexpected(checked.error());
  return render_stored_document(connection, id);
}

Result<crdt::Doc> load_active_document(sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active,
                                       std::string_view id) {
  auto rows = read_active_rows(connection, active, id);
  if (!rows) return std::unexpected(rows.error());
  // The rows are moved on, so that each one is freed as soon as it is applied.
  return build_active_document(id, std::move(*rows));
}

Result<DocRows> read_active_rows(sqlite::Connection& connection, const std::vector<const nlohmann::json*>& active,
                                 std::string_view id) {
  if (auto checked = check_active(active, id); !checked) return std::unexpected(checked.error());
  return read_doc_rows(connection, id);
}

Result<crdt::Doc> build_active_document(std::string_view id, DocRows rows) {
  auto doc = stored_doc(id, build_doc(id, std::move(rows)));
  // A failed build is returned as it is, with its error intact.
  if (!doc) return doc;
  // Only the check's error is kept; no rendering is returned.
  if (auto renders = documents::check_renders(*doc); !renders) return std::unexpected(renders.error());
  return doc;
}

}  // namespace ostrel::storage
