/*
 * Checks the arguments of a new page or wideboard, builds it, then inside the write gate either
 * answers an active document of the same id or writes three update rows: the whole document, its
 * entry in the properties document, and its entry in the workspace root's "pages" array. Each edit
 * is encoded against a state vector taken before it, so only that edit becomes a row. All three
 * updates are encoded before the first append, and after the appends read_back reloads what was
 * written and compares it with what was built. A repeated identical request answers
 * "alreadyExists" true and writes nothing; any difference is refused.
 */
#include "storage/ops/create_document.h"

#include <cstdint>
#include <vector>

#include "crdt/doc.h"
#include "crdt/out.h"
#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/array.h"
#include "crdt/types/input.h"
#include "crdt/types/map.h"
#include "documents/markdown.h"
#include "documents/root_json.h"
#include "documents/unicode_text.h"
#include "params/id_rule.h"
#include "params/limits.h"
#include "storage/docs/build_document.h"
#include "storage/docs/doc_diff.h"
#include "storage/docs/doc_rows.h"
#include "storage/docs/load_doc.h"
#include "storage/docs/primary_mode.h"
#include "storage/docs/registry_entry.h"
#include "storage/docs/render_active_document.h"
#include "storage/docs/workspace_meta.h"
#include "storage/docs/workspace_root.h"
#include "storage/handle/write_gate.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {
namespace {

// Both mismatch checks in answer_existing return this one message, so a caller cannot tell a
// title, content or mode difference apart.
constexpr const char* kDifferentDocument =
    "documentId already exists with different content or mode; nothing was changed";
// Returned when the rows just appended do not render back to the built title and blocks.
constexpr const char* kReadbackFailed = "Created document readback failed";

// The "blocks" maps of the stored document and of the built one hold the same
// values. root_json turns integral floats into integers, so the library's equality
// never equates an integer with a float of another value kind.
Result<bool> same_blocks(sqlite::Connection& connection, const NewDocument& document) {
  // The stored side is decoded from the connection's rows, while the other side is the document
  // built in memory for this request.
  auto stored = load_stored_doc(connection, document.id);
  if (!stored) return std::unexpected(stored.error());
  auto stored_blocks = documents::root_json(*stored, "blocks");
  if (!stored_blocks) return std::unexpected(stored_blocks.error());
  auto new_blocks = documents::root_json(document.doc, "blocks");
  if (!new_blocks) return std::unexpected(new_blocks.error());
  return *stored_blocks == *new_blocks;
}

// A request for an active document: the same title, content and mode, or a refusal.
Result<nlohmann::json> answer_existing(sqlite::Connection& connection, std::string_view workspace_id,
                                       const nlohmann::json& meta, const NewDocument& document) {
  // Rendering yields both the markdown and the title that the comparisons below use.
  auto rendered = render_active_document(connection, meta, document.id);
  if (!rendered) return std::unexpected(rendered.error());
  // Loaded before any comparison, so a properties load failure fails the answer even when the
  // content would have been refused.
  auto properties = load_doc(connection, kDocPropertiesId);
  if (!properties) return std::unexpected(properties.error());
  bool same_content = false;
  // A note compares its rendered markdown with the title as a level-one heading, followed by a
  // blank line and the content only when content is non-empty; title "Plan" with content "a"
  // expects "# Plan", a blank line, then "a", and empty content expects just "# Plan".
  if (document.content) {
    std::string expected = "# " + document.title;
    if (!document.content->empty()) expected += "\n\n" + *document.content;
    same_content = rendered->markdown == expected;
  } else {
    // Without content, as for a diagram, the stored "blocks" must equal the built ones.
    auto same = same_blocks(connection, document);
    if (!same) return std::unexpected(same.error());
    same_content = *same;
  }
  if (rendered->title != document.title || !same_content) return fail(kDifferentDocument);
  // The mode is only looked at once title and content match.
  if (primary_mode(*properties, document.id) != document.mode) return fail(kDifferentDocument);
  // Unlike the answer for a new document, this one carries no "title".
  return nlohmann::json{{"alreadyExists", true},
                        {"documentId", document.id},
                        {"mode", document.mode},
                        {"workspaceId", workspace_id}};
}

// Appends the registry entry of the new document to the root's "pages" and returns
// that edit as an update.
Result<std::vector<uint8_t>> registry_update(const crdt::Doc& root, const NewDocument& document) {
  // One timestamp serves as both the creation and the update date.
  const double now_ms = now_unix_ms();
  // Taken before the edit so that encode_since returns only the pushed entry.
  const crdt::StateVector before = state_vector_of(root);
  {
    crdt::TransactionMut txn = root.transact_mut();
    // The caller has read "meta" as JSON, so it exists.
    const crdt::MapRef meta(txn.store().get_root_type("meta"));
    const std::optional<crdt::Out> pages = meta.get(txn, "pages");
    // A missing "pages" value or one of another kind is refused, never replaced.
    if (!pages || pages->kind() != crdt::Out::Kind::kArray) {
      return fail("Unsupported registry: pages must be a Y.Array");
    }
    // The new entry goes at the end of "pages", with an empty "tags" array.
    crdt::ArrayRef(pages->as_branch())
        .push_back(txn, crdt::MapPrelim{{"id", crdt::Any(document.id)},
                                        {"title", crdt::Any(document.title)},
                                        {"createDate", crdt::Any::floating(now_ms)},
                                        {"updatedDate", crdt::Any::floating(now_ms)},
                                        {"tags", crdt::ArrayPrelim()}});
  }
  // Runs after the block above has closed txn.
  return encode_since(root, before);
}

// Sets "id" and "primaryMode" in the properties map of the new document and returns
// that edit as an update.
std::vector<uint8_t> properties_update(const crdt::Doc& properties, const NewDocument& document) {
  // Taken before get_or_insert_map, so a map newly created under the document's id is part of the
  // returned update.
  const crdt::StateVector before = state_vector_of(properties);
  const crdt::MapRef entry = properties.get_or_insert_map(document.id);
  {
    crdt::TransactionMut txn = properties.transact_mut();
    entry.insert(txn, "id", document.id);
    entry.insert(txn, "primaryMode", document.mode);
  }
  return encode_since(properties, before);
}

// Reloads meta from the connection instead of reusing the copy read before the write, so the check
// sees the appended rows.
Result<void> read_back(sqlite::Connection& connection, std::string_view workspace_id, const NewDocument& document) {
  auto meta = load_workspace_meta(connection, workspace_id);
  if (!meta) return std::unexpected(meta.error());
  auto rendered = render_active_document(connection, *meta, document.id);
  if (!rendered) return std::unexpected(rendered.error());
  if (rendered->title != document.title) return fail(kReadbackFailed);
  auto same = same_blocks(connection, document);
  if (!same) return std::unexpected(same.error());
  if (!*same) return fail(kReadbackFailed);
  return {};
}

}  // namespace

// The view points into the caller's title, so it lives only as long as that string.
Result<std::string_view> checked_title(std::string_view title) {
  const std::string_view trimmed = documents::trim_white_space(title);
  // Emptiness is judged after trimming, but the length limit counts scalar values of the untrimmed
  // title, so surrounding white space counts toward kTitleMaxChars.
  if (trimmed.empty() || documents::scalar_count(title) > limits::kTitleMaxChars) {
    return fail("title must contain 1.." OSTREL_TEXT(OSTREL_TITLE_MAX_CHARS) " characters");
  }
  return trimmed;
}

Result<nlohmann::json> create_document_txn(sqlite::Connection& connection, std::string_view workspace_id,
                                           const NewDocument& document) {
  auto root = load_workspace_root(connection, workspace_id);
  if (!root) return std::unexpected(root.error());
  // A linear scan of the active entries; a match answers from the stored state and appends
  // nothing.
  for (const nlohmann::json* entry : root->registry->active) {
    if (entry->at("id").get_ref<const std::string&>() == document.id) {
      return answer_existing(connection, workspace_id, root->registry->meta, document);
    }
  }
  // An id that has rows but no active entry, such as a deleted or internal document, is refused
  // rather than written over.
  auto exists = query_doc_exists(connection, document.id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return fail("documentId belongs to an inactive/internal document; choose a new ID");

  // Encoding against an empty state vector yields the whole built document.
  const std::vector<uint8_t> document_update = encode_since(document.doc, crdt::StateVector());
  auto root_update = registry_update(root->doc, document);
  if (!root_update) return std::unexpected(root_update.error());
  auto properties = load_doc(connection, kDocPropertiesId);
  if (!properties) return std::unexpected(properties.error());
  // A properties document with no rows yet becomes an empty Doc, so this update also creates it.
  const std::vector<uint8_t> properties_edit =
      properties_update(properties->has_value() ? **properties : crdt::Doc(), document);

  // The rows are appended in this order: document, properties, workspace root.
  if (auto appended = append_update(connection, document.id, document_update); !appended) {
    return std::unexpected(appended.error());
  }
  if (auto appended = append_update(connection, kDocPropertiesId, properties_edit); !appended) {
    return std::unexpected(appended.error());
  }
  if (auto appended = append_update(connection, workspace_id, *root_update); !appended) {
    return std::unexpected(appended.error());
  }
  // A mismatch here fails the request after the appends have been made on the gate's connection.
  if (auto checked = read_back(connection, workspace_id, document); !checked) {
    return std::unexpected(checked.error());
  }
  // Only a newly created document's answer includes "title".
  return nlohmann::json{{"alreadyExists", false},
                        {"documentId", document.id},
                        {"mode", document.mode},
                        {"title", document.title},
                        {"workspaceId", workspace_id}};
}

Result<nlohmann::json> write_new_document(const Storage& storage, std::string_view workspace_id,
                                          const NewDocument& document) {
  return with_write_gate(storage, workspace_id, [&](sqlite::Connection& connection) {
    return create_document_txn(connection, workspace_id, document);
  });
}

// The check order fixes which error wins: title first, then content size, then the id only when
// one is given.
Result<std::string_view> checked_create_arguments(std::string_view title, std::string_view content,
                                                  std::optional<std::string_view> document_id) {
  auto trimmed = checked_title(title);
  if (!trimmed) return std::unexpected(trimmed.error());
  // The content limit is measured in UTF-8 bytes, not characters.
  if (content.size() > limits::kContentMaxBytes) {
    return fail("content must be at most " OSTREL_TEXT(OSTREL_CONTENT_MAX_BYTES) " UTF-8 bytes");
  }
  if (document_id && !is_valid_id(*document_id)) {
    return fail("documentId must contain 1.." OSTREL_TEXT(OSTREL_DOCUMENT_ID_MAX_BYTES)
                " ASCII letters, digits, underscores or hyphens");
  }
  return trimmed;
}

Result<nlohmann::json> create_document(const Storage& storage, std::string_view workspace_id,
                                       std::string_view title, std::string_view content, Mode mode,
                                       std::optional<std::string_view> document_id) {
  auto trimmed = checked_create_arguments(title, content, document_id);
  if (!trimmed) return std::unexpected(trimmed.error());
  // A generated id is not passed through is_valid_id; only a caller-given id was checked above.
  const std::string id = document_id ? std::string(*document_id) : crdt::random_uuid_v4();
  auto doc = build_document(id, *trimmed, content, mode);
  if (!doc) return std::unexpected(doc.error());
  // content is always set here, so a repeat of this request is compared by markdown rather than by
  // blocks.
  return write_new_document(storage, workspace_id,
                            NewDocument{id, std::string(*trimmed), std::string(wire_name(mode)), std::move(*doc),
                                        std::string(content)});
}

}  // namespace storage

Result<nlohmann::json> Storage::create(std::string_view workspace_id, std::string_view title,
                                       std::string_view content, Mode mode,
                                       std::optional<std::string_view> document_id) const {
  return storage::create_document(*this, workspace_id, title, content, mode, document_id);
}

Result<void> Storage::check_create(std::string_view title, std::string_view content,
                                   std::optional<std::string_view> document_id) const {
  // The same checks as create, with nothing built or written.
  auto checked = storage::checked_create_arguments(title, content, document_id);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

}  // namespace ostrel
