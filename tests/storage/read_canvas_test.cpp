#include <algorithm>
#include <atomic>
#include <cstdlib>  // defines __GLIBC__ on glibc
#include <set>
#include <string>
#include <tuple>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "documents/root_json.h"
#include "edit/tool_requests.h"
#include "storage/canvas_storage.h"
#include "storage/db/workspace_db.h"
#include "storage/docs/load_doc.h"
#include "support/heap.h"
#include "support/json_writer.h"
#include "testlib/pen_board.h"

namespace {

std::atomic<int> heap_give_backs_counted = 0;

}  // namespace

#if defined(__GLIBC__)
// This test program counts the times the heap is given back to the system in place of
// giving it back, so that a test sees whether a read did.
extern "C" int malloc_trim(size_t) noexcept {
  heap_give_backs_counted.fetch_add(1);
  return 0;
}
#endif

namespace ostrel::storage {
namespace {

using nlohmann::json;
using testing::PageSpec;

class ReadCanvasTest : public testing::CanvasStorageTest {
 protected:
  ReadCanvasTest()
      : CanvasStorageTest({PageSpec{"page", "Page", "text"}, PageSpec{"old", "Old", "gone", true},
                           PageSpec{"loose", "Loose", "x", false, true, false},
                           PageSpec{"missing", "Missing", "", false, false}}) {}
};

TEST_F(ReadCanvasTest, PageWithoutCanvasObjectsReadsEmpty) {
  auto canvas = storage_.read_canvas("ws", "page");
  ASSERT_TRUE(canvas) << canvas.error().chain();
  EXPECT_EQ(canvas->text, write_json(json{{"blocks", json::array()},
                                          {"canvasBlockCount", 0},
                                          {"documentId", "page"},
                                          {"elementCount", 0},
                                          {"elements", json::array()},
                                          {"workspaceId", "ws"}}));
}

TEST_F(ReadCanvasTest, RefusesWhatIsNotAnActiveRenderableStoredDocument) {
  ASSERT_TRUE(storage_.create_diagram(testing::flow_request()));
  struct Case {
    const char* workspace;
    const char* document;
    const char* message;
  };
  const Case cases[] = {
      {"ws", "old", "Document is not active in this workspace: old"},
      {"ws", "nowhere", "Document is not active in this workspace: nowhere"},
      {"ws", "missing", "Document not stored locally: missing"},
      {"other", "page", "Unknown or disallowed local workspace: other"},
  };
  for (const Case& c : cases) {
    auto refused = storage_.read_canvas(c.workspace, c.document);
    ASSERT_FALSE(refused) << c.document;
    EXPECT_EQ(refused.error().chain(), c.message);
  }
  // Blocks without a page root do not render, so they are no canvas either.
  auto loose = storage_.read_canvas("ws", "loose");
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().chain(), storage_.read_document("ws", "loose", 0, 100).error().chain());
}

// Whether a read gives the heap back is told by the board's stored size, before it is
// decoded: after a large board, even one whose strokes were all erased so that its
// listing is empty, but not after a small one, nor while another large value is held.
TEST_F(ReadCanvasTest, GivesTheHeapBackAfterABoardStoredLarge) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the heap is given back only through glibc";
#else
  // 200 strokes of 1,000 points: about 3.4 MB of rows, a document of some tens of MiB,
  // drawn 50 strokes a call as a call takes at most 50,000 points.
  constexpr int kStrokes = 200;
  constexpr size_t kStrokesPerCall = 50;
  for (const auto& [id, strokes, points] : {std::tuple{"pens", kStrokes, 1000}, std::tuple{"few", 10, 50}}) {
    auto created = storage_.create("ws", id, "", Mode::kWideboard, id);
    ASSERT_TRUE(created) << created.error().chain();
    const DrawPen pen = testlib::pen_strokes("ws", id, strokes, points);
    for (size_t first = 0; first < pen.strokes.size(); first += kStrokesPerCall) {
      DrawPen part{.workspace_id = "ws", .document_id = id};
      part.strokes.assign(pen.strokes.begin() + first,
                          pen.strokes.begin() + std::min(first + kStrokesPerCall, pen.strokes.size()));
      auto drawn = storage_.edit_canvas(edit::into_edit(std::move(part)));
      ASSERT_TRUE(drawn) << drawn.error().chain();
    }
  }
  const auto give_backs_of_read = [this](const char* document, size_t elements) {
    const int before = heap_give_backs_counted.load();
    auto read = storage_.read_canvas("ws", document);
    if (read) {
      EXPECT_EQ(json::parse(read->text)["elementCount"], elements) << document;
    } else {
      ADD_FAILURE() << read.error().chain();
    }
    return heap_give_backs_counted.load() - before;
  };
  EXPECT_EQ(give_backs_of_read("few", 10), 0);
  EXPECT_EQ(give_backs_of_read("pens", kStrokes), 1);
  {
    LargeHeapClaim held;
    held.claim();
    EXPECT_EQ(give_backs_of_read("pens", kStrokes), 0) << "another large value is held";
    EXPECT_TRUE(held.let_go());
  }

  EditCanvas erase{.workspace_id = "ws", .document_id = "pens", .confirm_delete = true};
  for (int i = 0; i < kStrokes; ++i) erase.delete_ids.push_back("pen" + std::to_string(i));
  auto erased = storage_.edit_canvas(erase);
  ASSERT_TRUE(erased) << erased.error().chain();
  EXPECT_EQ(give_backs_of_read("pens", 0), 1);
#endif
}

// The independent fixture's canvas document, checked against the rules of a canvas
// read: every element of the stored surface map, ordered by (index, id) as bytes, and
// the canvas blocks under the surface.
TEST(ReadCanvasOnFixtures, BoardListsItsElementsInLayerOrderAndItsFrame) {
  testing::FixtureCopy basic("basic");
  const Storage storage = testing::make_storage(basic.path());
  auto read = storage.read_canvas("basic", "board");
  ASSERT_TRUE(read) << read.error().chain();
  const json canvas = json::parse(read->text);
  EXPECT_EQ(read->text, write_json(canvas));

  auto connection = open_workspace(storage, "basic", Access::kRead);
  ASSERT_TRUE(connection);
  auto doc = load_doc(*connection, "board");
  ASSERT_TRUE(doc && *doc);
  const json blocks = documents::root_json(**doc, "blocks").value();
  json surface;
  for (const auto& [id, block] : blocks.items()) {
    if (block.value("sys:flavour", "") == "ostrel:surface") surface = block;
  }
  json stored_elements = surface["prop:elements"];
  if (stored_elements.contains("value")) stored_elements = stored_elements["value"];

  const json& elements = canvas["elements"];
  ASSERT_FALSE(elements.empty());
  EXPECT_EQ(canvas["elementCount"], elements.size());
  std::set<std::string> listed;
  std::tuple<std::string, std::string> previous;
  for (const json& item : elements) {
    const std::string id = item["id"];
    listed.insert(id);
    EXPECT_EQ(item["properties"], stored_elements[id]) << id;
    const json& index = item["properties"]["index"];
    const std::tuple<std::string, std::string> key{index.is_string() ? index.get<std::string>() : "", id};
    EXPECT_LE(previous, key) << id;
    previous = key;
  }
  std::set<std::string> stored_ids;
  for (const auto& [id, element] : stored_elements.items()) stored_ids.insert(id);
  EXPECT_EQ(listed, stored_ids);

  const json& canvas_blocks = canvas["blocks"];
  EXPECT_EQ(canvas["canvasBlockCount"], canvas_blocks.size());
  size_t frames = 0;
  for (const json& item : canvas_blocks) {
    const std::string id = item["id"];
    EXPECT_EQ(item["properties"], blocks[id]) << id;
    const json& children = surface["sys:children"];
    EXPECT_NE(std::find(children.begin(), children.end(), id), children.end()) << id;
    if (item["properties"]["sys:flavour"] == "ostrel:frame") ++frames;
  }
  EXPECT_EQ(frames, 1u);
}

}  // namespace
}  // namespace ostrel::storage
