#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "documents/root_json.h"
#include "storage/canvas_storage.h"
#include "storage/db/workspace_db.h"
#include "storage/docs/load_doc.h"
#include "support/json_writer.h"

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
