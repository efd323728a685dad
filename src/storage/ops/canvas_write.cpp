#include "storage/ops/canvas_write.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "canvas/canvas_blocks.h"
#include "canvas/element_store.h"
#include "crdt/out.h"
#include "crdt/state_vector.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"
#include "documents/root_json.h"
#include "edit/canvas_edit.h"
#include "edit/edit_validation.h"
#include "edit/erase_strokes.h"
#include "media/prepare_media.h"
#include "storage/docs/doc_diff.h"
#include "storage/docs/doc_rows.h"
#include "storage/docs/registry_entry.h"
#include "storage/docs/render_active_document.h"
#include "storage/docs/workspace_root.h"
#include "storage/ops/blob_storage.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {
namespace {

// Changes the loaded document in memory and returns the operation's own keys.
using CanvasChange = std::function<Result<nlohmann::json>(const crdt::Doc& doc, const nlohmann::json& meta)>;

// The JSON text of a document's "blocks", which stands for their JSON value: the
// writer's text of two values is the same exactly when the values are equal.
Result<std::string> blocks_text(const crdt::Doc& doc) {
  std::string text;
  auto written = documents::write_root_json(doc, "blocks", [&](std::string_view piece) {
    text += piece;
    return true;
  });
  if (!written) return std::unexpected(written.error());
  return text;
}

// Whether the stored document's "blocks" have the text `expected`, compared piece by
// piece as it is written.
Result<bool> has_blocks_text(const crdt::Doc& stored, std::string_view expected) {
  size_t matched = 0;
  auto written = documents::write_root_json(stored, "blocks", [&](std::string_view piece) {
    if (expected.substr(matched, piece.size()) != piece) return false;
    matched += piece.size();
    return true;
  });
  if (!written) return std::unexpected(written.error());
  return *written && matched == expected.size();
}

// The number of live entries of the stored document's element map.
Result<size_t> element_count(const crdt::Doc& stored) {
  auto element_map = canvas::elements(stored);
  if (!element_map) return std::unexpected(element_map.error());
  const crdt::Transaction txn = stored.transact();
  size_t count = 0;
  crdt::visit_map_entries(element_map->branch(), [&](std::string_view, const crdt::Out*) { ++count; });
  return count;
}

// The counts of the document as stored now, after checking that its blocks read
// back as the edit left them.
Result<void> read_back(sqlite::Connection& connection, std::string_view document_id, std::string_view expected,
                       nlohmann::json& result) {
  auto stored = load_stored_doc(connection, document_id);
  if (!stored) return std::unexpected(stored.error());
  auto same = has_blocks_text(*stored, expected);
  if (!same) return std::unexpected(same.error());
  if (!*same) return fail("Native canvas/block readback failed");
  auto elements = element_count(*stored);
  if (!elements) return std::unexpected(elements.error());
  result["elementCount"] = *elements;
  auto canvas_blocks = canvas::canvas_blocks(*stored);
  if (!canvas_blocks) return std::unexpected(canvas_blocks.error());
  result["canvasBlockCount"] = canvas_blocks->size();
  return {};
}

// The body both canvas writes share: load, check, change, append the document's and
// the registry's updates, read back.
Result<nlohmann::json> canvas_write_txn(sqlite::Connection& connection, std::string_view workspace_id,
                                        std::string_view document_id, const CanvasChange& change) {
  auto root = load_workspace_root(connection, workspace_id);
  if (!root) return std::unexpected(root.error());
  const WorkspaceRegistry& registry = *root->registry;
  Result<nlohmann::json> result;
  std::string expected;
  {
    // The edited copy goes once its change is appended: the read-back is checked
    // against the text of its blocks, so that two copies are never held together.
    auto doc = load_active_document(connection, registry.active, document_id);
    if (!doc) return std::unexpected(doc.error());
    const crdt::StateVector loaded = state_vector_of(*doc);
    result = change(*doc, registry.meta);
    if (!result) return std::unexpected(result.error());
    auto text = blocks_text(*doc);
    if (!text) return std::unexpected(text.error());
    expected = std::move(*text);
    if (auto appended = append_update(connection, document_id, encode_since(*doc, loaded)); !appended) {
      return std::unexpected(appended.error());
    }
  }
  auto touched = touch_registry_entry(root->doc, document_id, now_unix_ms());
  if (!touched) return std::unexpected(touched.error());
  if (auto appended = append_update(connection, workspace_id, *touched); !appended) {
    return std::unexpected(appended.error());
  }
  if (auto checked = read_back(connection, document_id, expected, *result); !checked) {
    return std::unexpected(checked.error());
  }
  (*result)["workspaceId"] = workspace_id;
  (*result)["documentId"] = document_id;
  return result;
}

// Every document a link card targets must be active and render. The edited document
// passed the same test already, and a target named twice is tested once: the answer
// cannot change inside the transaction.
Result<void> check_link_targets(sqlite::Connection& connection, const nlohmann::json& meta,
                                std::string_view document_id, const EditCanvas& request) {
  std::set<std::string, std::less<>> checked = {std::string(document_id)};
  for (const Link& link : request.links) {
    const auto* target = std::get_if<LinkTarget::Document>(&link.target.variant);
    if (target == nullptr || checked.contains(target->document_id)) continue;
    if (auto active = render_active_document(connection, meta, target->document_id); !active) {
      return std::unexpected(active.error());
    }
    checked.insert(target->document_id);
  }
  return {};
}

}  // namespace

Result<nlohmann::json> edit_canvas_txn(sqlite::Connection& connection, const std::filesystem::path& data_dir,
                                       std::string_view workspace_id, std::string_view document_id,
                                       const EditCanvas& request) {
  return canvas_write_txn(connection, workspace_id, document_id,
                          [&](const crdt::Doc& doc, const nlohmann::json& meta) -> Result<nlohmann::json> {
                            if (auto targets = check_link_targets(connection, meta, document_id, request); !targets) {
                              return std::unexpected(targets.error());
                            }
                            auto media = media::prepare_media(data_dir, request.media);
                            if (!media) return std::unexpected(media.error());
                            if (auto stored = store_media_blobs(connection, *media); !stored) {
                              return std::unexpected(stored.error());
                            }
                            return edit::apply_canvas_edit(doc, request, *media);
                          });
}

Result<nlohmann::json> erase_canvas_txn(sqlite::Connection& connection, std::string_view workspace_id,
                                        std::string_view document_id, const EraseCanvas& request) {
  return canvas_write_txn(connection, workspace_id, document_id, [&](const crdt::Doc& doc, const nlohmann::json&) {
    return edit::erase_strokes(doc, request);
  });
}

}  // namespace storage

Result<void> Storage::check_edit_canvas(const EditCanvas& request) const { return edit::validate_edit(request); }

Result<nlohmann::json> Storage::edit_canvas(const EditCanvas& request) const {
  if (auto valid = check_edit_canvas(request); !valid) return std::unexpected(valid.error());
  return with_write_gate(request.workspace_id, [&](sqlite::Connection& connection) {
    return storage::edit_canvas_txn(connection, data_dir_, request.workspace_id, request.document_id, request);
  });
}

Result<nlohmann::json> Storage::erase_canvas(const EraseCanvas& request) const {
  return with_write_gate(request.workspace_id, [&](sqlite::Connection& connection) {
    return storage::erase_canvas_txn(connection, request.workspace_id, request.document_id, request);
  });
}

}  // namespace ostrel
