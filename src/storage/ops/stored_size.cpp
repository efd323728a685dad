#include "storage/ops/stored_size.h"

#include "storage/handle/read_transaction.h"
#include "storage/storage.h"

namespace ostrel {
namespace storage {
namespace {

// length() of a blob is taken from its row header: the rows' overflow pages stay
// unread, the pages that hold their headers are the ones the read loads next.
constexpr std::string_view kDocumentSql =
    "SELECT (SELECT coalesce(sum(length(data)),0) FROM snapshots WHERE doc_id=?1)"
    " + (SELECT coalesce(sum(length(data)),0) FROM updates WHERE doc_id=?1)";
// A search reads every document: the database's size bounds what it decodes, and is
// told by its header alone, however many rows it holds.
constexpr std::string_view kWorkspaceSql =
    "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()";

}  // namespace

Result<uint64_t> stored_size(const Storage& storage, std::string_view workspace_id,
                             std::optional<std::string_view> document_id) {
  // A weighing never waits for the database: one that cannot read now fails, and its
  // read counts as heavy.
  return with_read_transaction(
      storage, workspace_id,
      [&](sqlite::Connection& connection) -> Result<uint64_t> {
        auto row = document_id ? connection.query_row(kDocumentSql, {*document_id})
                               : connection.query_row(kWorkspaceSql, {});
        if (!row) return std::unexpected(row.error());
        auto bytes = row->integer(0);
        if (!bytes) return std::unexpected(bytes.error());
        return static_cast<uint64_t>(*bytes < 0 ? 0 : *bytes);
      },
      OnBusy::kFail);
}

}  // namespace storage

Result<uint64_t> Storage::stored_size(std::string_view workspace_id,
                                      std::optional<std::string_view> document_id) const {
  return storage::stored_size(*this, workspace_id, document_id);
}

}  // namespace ostrel
