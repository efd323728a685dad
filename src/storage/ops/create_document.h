// Creating a page or wideboard document: the argument checks, the write body that
// appends the document, its "db$docProperties" entry and its registry entry as three
// update rows and reads them back, and the answer to a repeated identical request.

#ifndef OSTREL_STORAGE_OPS_CREATE_DOCUMENT_H_
#define OSTREL_STORAGE_OPS_CREATE_DOCUMENT_H_

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "params/document_mode.h"
#include "storage/db/sqlite.h"
#include "support/error.h"

namespace ostrel {

class Storage;

namespace storage {

// What the creation body writes, besides the workspace id.
struct NewDocument {
  std::string id;                      // already checked against the id rule
  std::string title;                   // trimmed
  std::string mode;                    // the mode's wire name, as stored
  crdt::Doc doc;                       // the built document, private to the request
  std::optional<std::string> content;  // the note's text; absent for diagrams
};

// The title trimmed of white space. Fails with "title must contain 1..500
// characters" when nothing is left, or when the untrimmed title has more than 500
// Unicode scalar values.
Result<std::string_view> checked_title(std::string_view title);

// The argument checks of create_document, before any write test: the title, the
// content's size, then document_id when given. Returns the trimmed title.
Result<std::string_view> checked_create_arguments(std::string_view title, std::string_view content,
                                                  std::optional<std::string_view> document_id);

// Runs checked_create_arguments, picks a random id when none is given, builds the
// document and writes it through the write gate. Returns {"alreadyExists",
// "backupPath", "documentId", "mode", "reopenOstrel", "title" (new documents only),
// "workspaceId"}.
Result<nlohmann::json> create_document(const Storage& storage, std::string_view workspace_id,
                                       std::string_view title, std::string_view content, Mode mode,
                                       std::optional<std::string_view> document_id);

// The write gate around create_document_txn.
Result<nlohmann::json> write_new_document(const Storage& storage, std::string_view workspace_id,
                                          const NewDocument& document);

// The creation body, run inside the gate's immediate transaction: answers an active
// document of the same id, title, content and mode with "alreadyExists" true and
// writes nothing; refuses a different one and ids that have rows but no active
// entry; otherwise appends the three updates and reads the document back.
Result<nlohmann::json> create_document_txn(sqlite::Connection& connection, std::string_view workspace_id,
                                           const NewDocument& document);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_CREATE_DOCUMENT_H_
