/*
 * Tests create_diagram through the CanvasStorageTest workspace "ws", and build_diagram directly. A
 * new diagram is a wideboard whose shapes take the first layer indexes and whose connectors
 * follow. An identical repeat writes no rows, while a changed request with the same id is refused.
 * Requests that cannot be built get the same message from a writable and a read-only handle, and
 * leave no backup.
 */
#include "storage/ops/create_diagram.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/element_listing.h"
#include "storage/canvas_storage.h"
#include "support/json_writer.h"
#include "support/text_chunks.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;
using testing::flow_request;
using testing::query_rows;

// The exact refusal for a repeat whose content differs from the stored diagram.
constexpr const char* kDifferent = "documentId already exists with different content or mode; nothing was changed";
using testing::kWritesDisabled;

class CreateDiagramTest : public testing::CanvasStorageTest {};

TEST_F(CreateDiagramTest, CreatesAWideboardThatReadsBackInLayerOrder) {
  auto created = storage_.create_diagram(flow_request());
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ((*created)["alreadyExists"], false);
  EXPECT_EQ((*created)["documentId"], "flow");
  EXPECT_EQ((*created)["mode"], "wideboard");
  EXPECT_EQ((*created)["title"], "Flow");
  EXPECT_EQ((*created)["workspaceId"], "ws");
  EXPECT_EQ((*created)["reopenOstrel"], true);
  EXPECT_TRUE(std::filesystem::exists((*created)["backupPath"].get<std::string>()));
  // The first ws row was already there. Creation appends the new document, db$docProperties and a
  // second ws row, in that order.
  EXPECT_EQ(query_rows(db_, "SELECT doc_id FROM updates ORDER BY rowid"),
            (testlib::SqlRows{{"ws"}, {"flow"}, {"db$docProperties"}, {"ws"}}));

  auto read = storage_.read_canvas("ws", "flow");
  ASSERT_TRUE(read) << read.error().chain();
  const json canvas = json::parse(read->text);
  std::vector<std::string> order;
  for (const json& item : canvas["elements"]) {
    order.push_back(item["id"].get<std::string>() + " " + item["properties"]["index"].get<std::string>());
  }
  // Nodes A, B and C take a0 to a2 and the edges take a3 and a4, read back in index order.
  EXPECT_EQ(order, (std::vector<std::string>{"A a0", "B a1", "C a2", "e1 a3", "e2 a4"}));
  const json& a = canvas["elements"][0]["properties"];
  // A is centred over B and C. B spans 100 to 360 and C spans 440 to 700, so the middle is 400,
  // and 270 plus half of 260 is 400. B and C sit 220 lower, which is A's height of 120 plus 100.
  EXPECT_EQ(a["xywh"], "[270.0,100.0,260.0,120.0]");
  EXPECT_EQ(canvas["elements"][1]["properties"]["xywh"], "[100.0,320.0,260.0,120.0]");
  EXPECT_EQ(canvas["elements"][2]["properties"]["xywh"], "[440.0,320.0,260.0,120.0]");
  // Read back, integral floats are JSON integers; the box stays text.
  EXPECT_EQ(write_json(a["fontSize"]), "20");
  EXPECT_EQ(a["seed"], 1);
  EXPECT_EQ(a["text"], "A");
  // C's centre is 170 across and 220 down from A's: the ends face vertically.
  const json& e2 = canvas["elements"][4]["properties"];
  EXPECT_EQ(write_json(e2["source"]), R"({"id":"A","position":[0.5,1]})");
  EXPECT_EQ(write_json(e2["target"]), R"({"id":"C","position":[0.5,0]})");
  EXPECT_EQ(canvas["canvasBlockCount"], 0);
}

TEST_F(CreateDiagramTest, IdenticalRepeatWritesNothingAndAChangedOneIsRefused) {
  ASSERT_TRUE(storage_.create_diagram(flow_request()));
  const auto rows = stored_rows();
  auto again = storage_.create_diagram(flow_request());
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ((*again)["alreadyExists"], true);
  // The reply for an existing diagram carries no title.
  EXPECT_FALSE(again->contains("title"));
  EXPECT_EQ(stored_rows(), rows);
  // Two backups: the identical repeat still passed the gate and took one, though it wrote no rows.
  EXPECT_EQ(backup_count(), 2u);

  CreateDiagram moved = flow_request();
  moved.direction = Direction::kLeftToRight;
  CreateDiagram retitled = flow_request();
  retitled.title = "Flow 2";
  CreateDiagram relabelled = flow_request();
  relabelled.edges[0].text = "yes";
  // A different direction, title or edge label each counts as different content.
  for (const CreateDiagram& changed : {moved, retitled, relabelled}) {
    auto refused = storage_.create_diagram(changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), kDifferent);
  }
  EXPECT_EQ(stored_rows(), rows);
}

TEST_F(CreateDiagramTest, RequestsThatCannotBeBuiltAreRefusedBeforeTheGate) {
  const Storage read_only = testing::make_storage(dir_.path());
  // 502 characters with the spaces and 500 without. It is still refused, so the spaces count
  // toward the limit, while a title of only whitespace is refused as well.
  const std::string framed = " " + std::string(500, 't') + " ";
  struct Case {
    const char* name;
    std::function<void(CreateDiagram&)> change;
    std::string message;
  };
  // "title before nodes" shows that the title is checked before the node count. The page and
  // surface cases show that the document id followed by -page or -surface is reserved for the
  // document's own blocks.
  const Case cases[] = {
      {"framed title", [&](CreateDiagram& r) { r.title = framed; }, "title must contain 1..500 characters"},
      {"blank title", [](CreateDiagram& r) { r.title = " \t\n"; }, "title must contain 1..500 characters"},
      {"title before nodes", [](CreateDiagram& r) { r.title = "", r.nodes.clear(); },
       "title must contain 1..500 characters"},
      {"empty id", [](CreateDiagram& r) { r.document_id = ""; }, "Invalid documentId"},
      {"bad id", [](CreateDiagram& r) { r.document_id = "a/b"; }, "Invalid documentId"},
      {"no nodes", [](CreateDiagram& r) { r.nodes.clear(), r.edges.clear(); }, "A diagram requires at least one node"},
      {"unknown end", [](CreateDiagram& r) { r.edges[1].target = "Z"; }, "Unknown target shape: Z"},
      {"page id", [](CreateDiagram& r) { r.nodes[2].id = "flow-page", r.edges[1].target = "flow-page"; },
       "Shape ID conflicts with a block ID"},
      {"surface id", [](CreateDiagram& r) { r.edges[0].id = "flow-surface"; }, "Connector ID conflicts with a block ID"},
  };
  for (const Case& c : cases) {
    CreateDiagram request = flow_request();
    c.change(request);
    // Both handles return each message, so every one of these checks comes before the write gate.
    for (const Storage* storage : {static_cast<const Storage*>(&storage_), &read_only}) {
      auto refused = storage->create_diagram(request);
      ASSERT_FALSE(refused) << c.name;
      EXPECT_EQ(refused.error().chain(), c.message) << c.name;
    }
  }
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(read_only.create_diagram(flow_request()).error().chain(), kWritesDisabled);
  // Only the workspace's original row remains.
  EXPECT_EQ(query_rows(db_, "SELECT doc_id FROM updates"), (testlib::SqlRows{{"ws"}}));
}

TEST_F(CreateDiagramTest, GeneratesAnIdWhenNoneIsGiven) {
  CreateDiagram request = flow_request();
  request.document_id.reset();
  auto created = storage_.create_diagram(request);
  ASSERT_TRUE(created) << created.error().chain();
  const std::string id = (*created)["documentId"];
  // 36 characters with a 4 at index 14, which is the shape of a version 4 UUID in hyphenated text
  // form.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(storage_.read_canvas("ws", id));
}

TEST(BuildDiagram, ConnectorsLayAboveEveryShapeWhateverTheRequestOrder) {
  CreateDiagram request = flow_request();
  // 0first would sort before A by id.
  request.nodes.push_back(Node{.id = "0first", .text = "late node, early id"});
  auto doc = build_diagram(request, "d", "T");
  ASSERT_TRUE(doc) << doc.error().chain();
  TextChunks text;
  ASSERT_TRUE(canvas::write_element_listing(*doc, text));
  std::string written;
  std::move(text).move_into(written);
  const json listed = json::parse(written);
  std::vector<std::string> types;
  for (const json& item : listed) types.push_back(item["properties"]["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"shape", "shape", "shape", "shape", "connector", "connector"}));
  // 0first is still listed fourth: shapes keep request order, and both connectors follow every
  // shape.
  EXPECT_EQ(listed[3]["id"], "0first");
}

}  // namespace
}  // namespace ostrel::storage
