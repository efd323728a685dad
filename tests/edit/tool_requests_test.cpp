#include "media/import_media.h"

#include <gtest/gtest.h>

namespace ostrel::media {
namespace {

TEST(ImportMedia, BecomesAnEditThatCarriesOnlyItsMedia) {
  ImportMedia request{.workspace_id = "ws", .document_id = "doc"};
  request.media.push_back(Media{.id = "m1", .file_path = "a.png", .position = {1, 2}, .caption = "one"});
  request.media.push_back(Media{.id = "m2", .file_path = "b.pdf", .position = {3, 4}, .kind = Kind::kAttachment});

  EditCanvas expected;
  expected.workspace_id = "ws";
  expected.document_id = "doc";
  expected.media = request.media;
  EXPECT_EQ(into_edit(request), expected);
}

}  // namespace
}  // namespace ostrel::media
