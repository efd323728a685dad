// The storage handle: the configuration of the process (data directory, allow-list
// of workspaces, writes flag), the operations every tool reaches the workspaces
// through, and the machinery all copies of the handle share (write lock, kept read
// connections, caches), which only storage's own code sees.

#ifndef OSTREL_STORAGE_STORAGE_H_
#define OSTREL_STORAGE_STORAGE_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/document_mode.h"
#include "storage/environment.h"
#include "storage/process_list.h"
#include "storage/workspace.h"
#include "support/error.h"
#include "support/json_writer.h"

namespace ostrel {

struct CreateDiagram;
struct EditCanvas;
struct EraseCanvas;

namespace sqlite {
class Connection;
}  // namespace sqlite

namespace storage {
struct Shared;
}  // namespace storage

// The weighing of a whole-document read (read_document, search, read_canvas), which may
// decode a great deal: inside the read's own transaction, without waiting for the
// database and before decoding anything, it weighs what the read will decode (the
// stored rows of its document; for a search, the pages of the workspace database).
// Light, under `heavy_from` bytes, the read calls `on_light` and reads on in that same
// transaction. Heavy, or not weighed because another connection holds the database, it
// stops there holding nothing, and `stopped()` is true: its outcome is no answer, and
// it is to be read again without a weighing, in a place of its own, where it waits
// for the database as every read does. Any other failure is the read's own answer.
class ReadWeighing {
 public:
  ReadWeighing(uint64_t heavy_from, std::function<void()> on_light)
      : heavy_from_(heavy_from), on_light_(std::move(on_light)) {}

  bool stopped() const { return stopped_; }

  // For the read's transaction: whether `bytes` make the read heavy; the read is light
  // and reads on; the read stops.
  bool heavy(uint64_t bytes) const { return bytes >= heavy_from_; }
  void light() const {
    if (on_light_) on_light_();
  }
  void stop() { stopped_ = true; }

 private:
  uint64_t heavy_from_;
  std::function<void()> on_light_;
  bool stopped_ = false;
};

// The home-directory lookup of the default data directory.
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;

// Copies share one write lock, one pool of read connections and one set of caches;
// path, allow-list, flag and process lister are copied. Two handles built from the
// environment share nothing.
class Storage {
 public:
  // From OSTREL_DATA_DIR, OSTREL_ENABLE_WRITES and OSTREL_WORKSPACE_IDS of the
  // process; fails with "Cannot find home directory; set OSTREL_DATA_DIR" or
  // "Invalid OSTREL_WORKSPACE_IDS".
  static Result<Storage> from_env();

  // The same over a given environment and home-directory lookup.
  static Result<Storage> from_env(const storage::EnvLookup& env, const HomeLookup& home);

  // Replaces the data directory verbatim (--data-dir).
  void set_data_dir(std::filesystem::path data_dir) { data_dir_ = std::move(data_dir); }
  // Turns writes on (--enable-writes); nothing turns them off again.
  void enable_writes() { writes_enabled_ = true; }
  // Replaces where the desktop-application check reads the running processes.
  void set_process_lister(storage::ProcessLister lister) { process_lister_ = std::move(lister); }

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Absent: every workspace is allowed; present: only its members (none when empty).
  const std::optional<std::set<std::string>>& workspace_ids() const { return workspace_ids_; }
  bool writes_enabled() const { return writes_enabled_; }
  const storage::ProcessLister& process_lister() const { return process_lister_; }
  // What the copies share; its definition is storage's own.
  storage::Shared& shared() const { return *shared_; }

  // The local workspaces, sorted by id in byte order.
  Result<std::vector<Workspace>> discover() const;

  // {"warnings", "workspaces", "writesEnabled"}: every discovered workspace with its
  // name and number of active documents, or a warning when it cannot be read.
  // Fails only when discovery fails.
  Result<nlohmann::json> list_workspaces() const;

  // {"documents", "hasMore", "nextOffset", "total", "workspaceId"}: the summaries of
  // the active documents from offset, at most limit, in registry order. Fails with
  // "limit must be between 1 and 200" before touching any file.
  Result<nlohmann::json> list_documents(std::string_view workspace_id, uint64_t offset, uint64_t limit) const;

  // {"blockCount", "documentId", "hasMore", "markdown", "mode", "nextOffset", "offset",
  // "title", "totalChars", "warnings", "workspaceId"}: at most max_chars Unicode scalar
  // values from offset of the active document's Markdown. Fails with "maxChars must
  // be between 1 and 100000", then "documentId must contain 1..128 bytes", before
  // touching any file. With a weighing, it may stop instead (ReadWeighing).
  Result<nlohmann::json> read_document(std::string_view workspace_id, std::string_view document_id,
                                       uint64_t offset, uint64_t max_chars, ReadWeighing* weighing = nullptr) const;

  // {"hasMore", "nextOffset", "partial", "query", "results", "total", "warnings",
  // "workspaceId"}: the page from offset, at most limit, of the active documents whose
  // title or Markdown holds the query ignoring case, title matches first; documents
  // that fail to render become warnings. Fails with "limit must be between 1 and 100"
  // or "query must contain 1..1000 bytes of nonblank text" before touching any file.
  // With a weighing, it may stop instead (ReadWeighing).
  Result<nlohmann::json> search(std::string_view workspace_id, std::string_view query, uint64_t offset,
                                uint64_t limit, ReadWeighing* weighing = nullptr) const;

  // {"alreadyExists", "backupPath", "documentId", "mode", "reopenOstrel", "title" (new
  // documents only), "workspaceId"}: creates a page or wideboard document, or finds
  // the identical one; see storage::create_document.
  Result<nlohmann::json> create(std::string_view workspace_id, std::string_view title, std::string_view content,
                                Mode mode, std::optional<std::string_view> document_id) const;

  // The argument checks of create, in its order and with its messages (title, content
  // size, then documentId when given); touches no file and ignores the writes flag.
  Result<void> check_create(std::string_view title, std::string_view content,
                            std::optional<std::string_view> document_id) const;

  // {"blocks", "canvasBlockCount", "documentId", "elementCount", "elements",
  // "workspaceId"}: the surface elements of an active document that renders, as
  // stored and in layer order, and its canvas blocks, as JSON text: a large board is
  // never held as a JSON tree. Reads only. With a weighing, it may stop instead
  // (ReadWeighing).
  Result<JsonText> read_canvas(std::string_view workspace_id, std::string_view document_id,
                               ReadWeighing* weighing = nullptr) const;

  // {"alreadyExists", "backupPath", "documentId", "mode", "reopenOstrel", "title" (new
  // documents only), "workspaceId"}: lays out and builds a wideboard document of one
  // shape per node and one connector per edge, then writes it as create does; see
  // storage::create_diagram.
  Result<nlohmann::json> create_diagram(const CreateDiagram& request) const;

  // The argument checks of create_diagram: title, documentId when given, then the
  // nodes and edges as the layout refuses them. Touches no file, builds no document
  // and ignores the writes flag.
  Result<void> check_create_diagram(const CreateDiagram& request) const;

  // {"backupPath", "canvasBlockCount", "deletedIds", "documentId", "elementCount",
  // "importedMedia", "reopenOstrel", "upsertedIds", "workspaceId"}: applies the edit to
  // the document's canvas in one write; see storage::edit_canvas_txn. The request is
  // validated before the write gate.
  Result<nlohmann::json> edit_canvas(const EditCanvas& request) const;

  // The request checks edit_canvas makes before its write gate (edit::validate_edit).
  // Touches no file and ignores the writes flag.
  Result<void> check_edit_canvas(const EditCanvas& request) const;

  // {"backupPath", "canvasBlockCount", "deletedIds", "documentId", "elementCount",
  // "reopenOstrel", "skippedLockedIds", "wholeStrokeErasure", "workspaceId"}: erases
  // pen strokes in one write; the request is checked inside it, after the backup.
  Result<nlohmann::json> erase_canvas(const EraseCanvas& request) const;

 private:
  Storage() = default;

  // storage::with_write_gate of this handle, for the canvas writes.
  Result<nlohmann::json> with_write_gate(
      std::string_view workspace_id,
      const std::function<Result<nlohmann::json>(sqlite::Connection&)>& body) const;

  std::filesystem::path data_dir_;
  std::shared_ptr<storage::Shared> shared_;
  std::optional<std::set<std::string>> workspace_ids_;
  bool writes_enabled_ = false;
  storage::ProcessLister process_lister_;
};

namespace storage {

// The allow-list of OSTREL_WORKSPACE_IDS: pieces between commas, trimmed of Unicode
// white space, empty ones dropped. Fails with "Invalid OSTREL_WORKSPACE_IDS" when a
// piece breaks the id rule or the text is not UTF-8.
Result<std::set<std::string>> collect_workspace_ids(std::string_view text);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_STORAGE_H_
