/*
 * Checks that turning an ImportMedia request into an EditCanvas carries the workspace id, the
 * document id and the media list over unchanged. Every other field keeps the value a default-made
 * EditCanvas has.
 */
#include <gtest/gtest.h>

#include "canvas/canvas_params.h"
#include "media/media_params.h"

namespace ostrel {
namespace {

TEST(ImportMedia, BecomesAnEditThatCarriesOnlyItsMedia) {
  ImportMedia request{.workspace_id = "ws", .document_id = "doc"};
  request.media.push_back(Media{.id = "m1", .file_path = "a.png", .position = {1, 2}, .caption = "one"});
  request.media.push_back(Media{.id = "m2", .file_path = "b.pdf", .position = {3, 4}, .kind = Kind::kAttachment});
  // The list is copied before the request is moved, so the expected edit can still hold it.
  const std::vector<Media> media = request.media;

  EditCanvas expected;
  expected.workspace_id = "ws";
  expected.document_id = "doc";
  expected.media = media;
  EXPECT_EQ(std::move(request).into_edit(), expected);
}

}  // namespace
}  // namespace ostrel
