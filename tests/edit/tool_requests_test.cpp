/*
 * Tests that turning a pen or media import request into a canvas edit carries the workspace and
 * document ids plus only the request's own strokes or media, leaving every other edit field at its
 * default.
 */
#include "edit/tool_requests.h"

#include <utility>

#include <gtest/gtest.h>

namespace ostrel::edit {
namespace {

TEST(DrawPenIntoEdit, CarriesOnlyTheStrokes) {
  DrawPen pen{.workspace_id = "w", .document_id = "d"};
  pen.strokes.push_back(Stroke{.id = "s1", .points = {{1, 2}}});
  pen.strokes.push_back(Stroke{.id = "s2", .points = {{3, 4}}});
  // The copy keeps the strokes for comparison, because pen is moved into into_edit.
  const DrawPen copy = pen;
  const EditCanvas edit = into_edit(std::move(pen));
  // The expected edit sets only ids and strokes, so any extra field set by into_edit would fail
  // the equality.
  EXPECT_EQ(edit, (EditCanvas{.workspace_id = "w", .document_id = "d", .strokes = copy.strokes}));
  EXPECT_FALSE(edit.confirm_delete);
  EXPECT_TRUE(edit.delete_ids.empty());
}

TEST(ImportMedia, BecomesAnEditThatCarriesOnlyItsMedia) {
  ImportMedia request{.workspace_id = "ws", .document_id = "doc"};
  request.media.push_back(Media{.id = "m1", .file_path = "a.png", .position = {1, 2}, .caption = "one"});
  request.media.push_back(Media{.id = "m2", .file_path = "b.pdf", .position = {3, 4}, .kind = Kind::kAttachment});

  EditCanvas expected;
  expected.workspace_id = "ws";
  expected.document_id = "doc";
  expected.media = request.media;
  // Here into_edit takes the request without a move, and the expected edit still holds only the
  // ids and the media list.
  EXPECT_EQ(into_edit(request), expected);
}

}  // namespace
}  // namespace ostrel::edit
