/*
 * Builds a pen call of evenly spaced horizontal strokes and writes it onto a new wideboard
 * document through a storage handle opened for writes. store_pen_board creates the document first
 * and then sends all the strokes as a single canvas edit. Each step returns the error of the first
 * one that fails.
 */
#include "testlib/pen_board.h"

#include <utility>
#include <vector>

#include "edit/tool_requests.h"
#include "testlib/storage_handle.h"

namespace ostrel::testlib {

DrawPen pen_strokes(const std::string& workspace_id, const std::string& document_id, int strokes, int points) {
  DrawPen pen{.workspace_id = workspace_id, .document_id = document_id};
  for (int i = 0; i < strokes; ++i) {
    std::vector<std::vector<double>> line;
    // Point p of stroke i lies at (4p, 10i); with points = 3, stroke 1 is (0,10), (4,10), (8,10).
    for (int p = 0; p < points; ++p) line.push_back({p * 4.0, i * 10.0});
    pen.strokes.push_back(Stroke{.id = "pen" + std::to_string(i), .points = std::move(line)});
  }
  return pen;
}

Result<void> store_pen_board(const std::filesystem::path& data_dir, const std::string& workspace_id,
                             const std::string& document_id, int strokes, int points) {
  // No desktop application is running as far as this handle knows.
  auto storage = open_storage(data_dir, {.writes = true});
  if (!storage) return std::unexpected(storage.error());
  auto created = storage->create(workspace_id, "Pen board", "", Mode::kWideboard, document_id);
  if (!created) return std::unexpected(created.error());
  // The whole pen call becomes one edit, applied only after the document exists.
  auto drawn = storage->edit_canvas(edit::into_edit(pen_strokes(workspace_id, document_id, strokes, points)));
  if (!drawn) return std::unexpected(drawn.error());
  return {};
}

}  // namespace ostrel::testlib
