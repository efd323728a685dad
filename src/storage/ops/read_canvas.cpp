#include "storage/ops/read_canvas.h"

#include <string>
#include <utility>

#include "canvas/canvas_blocks.h"
#include "canvas/element_listing.h"
#include "storage/cache/registry_cache.h"
#include "storage/docs/render_active_document.h"
#include "storage/handle/read_transaction.h"
#include "storage/handle/shared.h"
#include "storage/storage.h"
#include "support/heap.h"
#include "support/json_writer.h"
#include "support/text_chunks.h"

namespace ostrel {
namespace storage {
namespace {

// What the read takes from the document, kept as text so that the document can be let
// go before the answer is put together.
struct CanvasText {
  std::string blocks;
  size_t block_count = 0;
  TextChunks elements;
  size_t element_count = 0;
};

// A canvas stored in this many bytes or more is worth giving back once let go. Boards
// of shapes and connectors decode to 7.4 to 8.6 times their stored bytes and list in
// 0.76 to 0.78 of them; pen boards decode to 9.4 to 9.8 times and list in 0.65 to 0.75
// when points are whole numbers, but to 6.3 to 6.8 times and list in 1.25 to 1.45 when
// they carry fractions and pressure. The server's answer line holds the listing twice,
// once escaped: 1.3 to 2.9 times the stored bytes. So this is a document of some
// 9.5 MiB or more, listed in 1 to 2.2 MiB.
constexpr size_t kLargeCanvasRows = size_t{3} << 19;  // 1.5 MiB

}  // namespace

Result<JsonText> read_canvas(const Storage& storage, std::string_view workspace_id, std::string_view document_id,
                             ReadWeighing* weighing) {
  LargeHeapClaim claim;
  const storage::WholeRead whole{document_id, weighing};
  auto read = storage::with_read_transaction(
      storage, workspace_id, [&](sqlite::Connection& connection) -> Result<CanvasText> {
        auto registry = storage::load_workspace_registry(storage.shared().registries, connection, workspace_id);
        if (!registry) return std::unexpected(registry.error());
        // Only an active document that renders is a canvas one may read.
        auto rows = storage::read_active_rows(connection, (*registry)->active, document_id);
        if (!rows) return std::unexpected(rows.error());
        // Claimed before decoding, so that large reads running side by side hold their
        // claims over each other's and the heap goes back once, after the last.
        if (rows->bytes() >= kLargeCanvasRows) claim.claim();
        auto doc = storage::build_active_document(document_id, std::move(*rows));
        if (!doc) return std::unexpected(doc.error());
        CanvasText canvas;
        auto element_count = canvas::write_element_listing(*doc, canvas.elements);
        if (!element_count) return std::unexpected(element_count.error());
        canvas.element_count = *element_count;
        auto blocks = canvas::canvas_blocks(*doc);
        if (!blocks) return std::unexpected(blocks.error());
        canvas.block_count = blocks->size();
        canvas.blocks = write_json(*blocks);
        return canvas;
      },
      &whole);
  if (!read) return std::unexpected(read.error());
  // The document is gone, but its memory stays resident until given back; the answer
  // would otherwise come on top of it.
  claim.let_go();
  // The members in the writer's key order.
  JsonText answer;
  std::string& text = answer.text;
  text.reserve(read->blocks.size() + read->elements.size() + document_id.size() + workspace_id.size() + 128);
  text += R"({"blocks":)";
  text += read->blocks;
  text += R"(,"canvasBlockCount":)";
  text += std::to_string(read->block_count);
  text += R"(,"documentId":)";
  append_json_string(text, document_id);
  text += R"(,"elementCount":)";
  text += std::to_string(read->element_count);
  text += R"(,"elements":)";
  std::move(read->elements).move_into(text);
  text += R"(,"workspaceId":)";
  append_json_string(text, workspace_id);
  text += '}';
  return answer;
}

}  // namespace storage

Result<JsonText> Storage::read_canvas(std::string_view workspace_id, std::string_view document_id,
                                      ReadWeighing* weighing) const {
  return storage::read_canvas(*this, workspace_id, document_id, weighing);
}

}  // namespace ostrel
