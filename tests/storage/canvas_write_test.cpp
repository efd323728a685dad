/*
 * Exercises edit_canvas and erase_canvas on a fresh BoardWorkspace copy in each test. A successful
 * write appends two update rows: one for the board, then one for the workspace document "basic".
 * The board row alone, applied to the board as loaded before the write, must reproduce the blocks
 * read afterwards. A refused request is checked by comparing the database file byte for byte. The
 * backup directory shows whether the refusal came before the write gate, which leaves no backup,
 * or after it, which leaves one backup per call.
 */
#include "storage/ops/canvas_write.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crdt/any.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/update.h"
#include "documents/root_json.h"
#include "edit/tool_requests.h"
#include "storage/board_fixture.h"
#include "storage/docs/registry_entry.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;
using testing::BoardWorkspace;
using testing::kWritesDisabled;
using testing::outcome;
using testing::read_file;

// Points at the board document of the basic workspace; each test adds only the objects it needs.
EditCanvas board_edit() { return EditCanvas{.workspace_id = "basic", .document_id = "board"}; }

// Uses the id as the text, so ids and texts can be matched without a lookup.
Node node(const std::string& id, double x, double y) { return Node{.id = id, .text = id, .position = Pair{x, y}}; }

Stroke stroke(const std::string& id, std::vector<std::vector<double>> points) {
  return Stroke{.id = id, .points = std::move(points)};
}

// Everything kind of object the edit writes, except media.
EditCanvas full_edit() {
  // Two nodes joined by an edge, a stroke, a curve, a frame around both nodes, and one external
  // and one document link. That makes five canvas elements and three blocks, which is why
  // elementCount grows by exactly five.
  EditCanvas edit = board_edit();
  edit.nodes = {node("t-n1", 0, 0), node("t-n2", 400, 0)};
  edit.edges = {Edge{.id = "t-e1", .source = "t-n1", .target = "t-n2"}};
  edit.strokes = {stroke("t-s1", {{0, 300}, {100, 320}})};
  edit.curves = {Curve{.id = "t-c1", .source = {0, 500}, .target = {200, 550}}};
  edit.frames = {Frame{.id = "t-f1",
                       .title = "Group",
                       .bounds = {-20, -20, 700, 200},
                       .child_ids = std::vector<std::string>{"t-n1", "t-n2"}}};
  edit.links = {Link{.id = "t-l1", .target = {LinkTarget::External{"https://example.com/x"}}, .position = {0, 700}},
                Link{.id = "t-l2", .target = {LinkTarget::Document{"doc"}}, .title = "Doc", .position = {500, 700}}};
  return edit;
}

// Counts the entries in the backup directory; each write that passes the gate adds one.
size_t backup_count(const BoardWorkspace& board) { return testlib::entry_count(board.backups()); }

// The board as stored before the write, with only the appended row of the write
// applied: what the write appended must carry the whole edit.
json blocks_with_appended_row(const crdt::Doc& before, const std::vector<uint8_t>& row) {
  {
    // The update is applied into the caller's loaded document, so each test passes a copy it
    // loaded only for this check. A refused update throws rather than letting the test compare a
    // partial state.
    crdt::TransactionMut txn = before.transact_mut();
    if (!txn.apply_update(crdt::Update::decode_v1(row).value())) throw std::runtime_error("update refused");
  }
  return documents::root_json(before, "blocks").value();
}

TEST(EditCanvas, WritesEveryKindOfObjectAsTwoUpdateRows) {
  const BoardWorkspace board;
  const json elements_before = board.elements();
  const std::vector<std::string> rows_before = board.update_doc_ids();
  const crdt::Doc stored_before = board.load("board");
  // The default of 0.0 allows for an entry with no updatedDate; the later checks require the write
  // to set one.
  const double date_before = board.registry_entry().value("updatedDate", 0.0);
  // Taken before the write, so the stored updatedDate must be at or after it.
  const double now = now_unix_ms();

  auto result = board.storage().edit_canvas(full_edit());
  ASSERT_TRUE(result) << result.error().chain();
  // The order follows the kinds of the request: nodes, edges, strokes, curves, frames, then links.
  EXPECT_EQ((*result)["upsertedIds"],
            json::parse(R"(["t-n1", "t-n2", "t-e1", "t-s1", "t-c1", "t-f1", "t-l1", "t-l2"])"));
  EXPECT_EQ((*result)["deletedIds"], json::array());
  EXPECT_EQ((*result)["importedMedia"], json::array());
  EXPECT_EQ((*result)["workspaceId"], "basic");
  EXPECT_EQ((*result)["documentId"], "board");
  EXPECT_EQ((*result)["reopenOstrel"], true);
  EXPECT_TRUE(std::filesystem::exists((*result)["backupPath"].get<std::string>())) << (*result)["backupPath"];
  EXPECT_EQ((*result)["elementCount"], elements_before.size() + 5);

  const json elements = board.elements();
  EXPECT_EQ(elements["t-n1"]["type"], "shape");
  EXPECT_EQ(elements["t-e1"]["type"], "connector");
  EXPECT_EQ(elements["t-s1"]["type"], "brush");
  EXPECT_EQ(elements["t-c1"]["type"], "connector");
  const json blocks = board.blocks();
  EXPECT_EQ(blocks["t-l1"]["sys:flavour"], "ostrel:bookmark");
  EXPECT_EQ(blocks["t-l2"]["prop:pageId"], "doc");
  EXPECT_EQ(blocks["t-f1"]["prop:title"], "Group");
  // Frame membership is stored as flat keys, prop:childElementIds followed by the child id, on the
  // frame block itself.
  EXPECT_EQ(blocks["t-f1"]["prop:childElementIds.t-n2"], true);

  std::vector<std::string> rows = rows_before;
  // The board's row is appended before the row for the workspace document basic.
  rows.insert(rows.end(), {"board", "basic"});
  EXPECT_EQ(board.update_doc_ids(), rows);
  const double date = board.registry_entry()["updatedDate"];
  EXPECT_NE(date, date_before);
  EXPECT_GE(date, now);
  EXPECT_EQ(blocks_with_appended_row(stored_before, board.update_rows("board").back()), blocks);
}

TEST(EditCanvas, UpdatesAndDeletesInASecondEdit) {
  const BoardWorkspace board;
  ASSERT_EQ(outcome(board.storage().edit_canvas(full_edit())), "ok");
  const json elements_before = board.elements();
  const size_t rows_before = board.update_doc_ids().size();
  const crdt::Doc stored_before = board.load("board");

  EditCanvas edit = board_edit();
  // The second edit sets a new text and size on t-n1, gives t-f1 a new title and bounds with no
  // child list, and deletes t-n2 and t-l1.
  edit.nodes = {Node{.id = "t-n1", .text = "moved", .size = Pair{100, 50}}};
  edit.frames = {Frame{.id = "t-f1", .title = "Renamed", .bounds = {0, 0, 10, 10}}};
  edit.delete_ids = {"t-n2", "t-l1"};
  edit.confirm_delete = true;
  auto result = board.storage().edit_canvas(edit);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ((*result)["upsertedIds"], json::parse(R"(["t-n1", "t-f1"])"));
  // t-e1 was not requested but goes with its endpoint t-n2. The ids come back in alphabetical
  // order here, not in request order.
  EXPECT_EQ((*result)["deletedIds"], json::parse(R"(["t-e1", "t-l1", "t-n2"])"));
  // Two canvas elements go, t-n2 and t-e1; t-l1 is a block, so it is not counted.
  EXPECT_EQ((*result)["elementCount"], elements_before.size() - 2);

  const json elements = board.elements();
  EXPECT_EQ(elements["t-n1"]["text"], "moved");
  EXPECT_EQ(elements["t-n1"]["xywh"], "[0.0,0.0,100.0,50.0]");
  // An updated element keeps the layer index it got in the first edit.
  EXPECT_EQ(elements["t-n1"]["index"], elements_before["t-n1"]["index"]);
  EXPECT_FALSE(elements.contains("t-n2"));
  EXPECT_FALSE(elements.contains("t-e1"));
  const json blocks = board.blocks();
  EXPECT_FALSE(blocks.contains("t-l1"));
  EXPECT_EQ(blocks["t-f1"]["prop:title"], "Renamed");
  // A frame edit with no child list keeps t-n1 as a child but loses the deleted t-n2.
  EXPECT_EQ(blocks["t-f1"]["prop:childElementIds.t-n1"], true);
  EXPECT_FALSE(blocks["t-f1"].contains("prop:childElementIds.t-n2"));
  EXPECT_EQ(blocks["t-f1"]["prop:background"], "transparent");
  EXPECT_EQ(board.update_doc_ids().size(), rows_before + 2);
  EXPECT_EQ(blocks_with_appended_row(stored_before, board.update_rows("board").back()), blocks);
}

TEST(EditCanvas, RefusesInvalidRequestsBeforeTheWriteGate) {
  const BoardWorkspace board;
  const Storage read_only = testing::make_storage(board.data_dir());
  EditCanvas invalid = board_edit();
  invalid.delete_ids = {"t-n1"};
  EditCanvas media = board_edit();
  media.media = {Media{.id = "m1", .file_path = "", .position = {0, 0}}};
  // The writable and the read-only handle give the same messages, so both checks run before the
  // handle's write setting is consulted. A valid edit then shows the read-only refusal.
  for (const Storage* storage : {&board.storage(), &read_only}) {
    EXPECT_EQ(outcome(storage->edit_canvas(invalid)), "Deleting canvas objects requires confirmDelete=true");
    EXPECT_EQ(outcome(storage->edit_canvas(media)), "Invalid media filePath");
  }
  EXPECT_EQ(outcome(read_only.edit_canvas(full_edit())), kWritesDisabled);
  // The backup directory was never created, so none of these calls reached the gate.
  EXPECT_FALSE(std::filesystem::exists(board.backups()));
}

TEST(EditCanvas, FailedEditsLeaveTheDatabaseAsItWas) {
  const BoardWorkspace board;
  board.change_elements([](crdt::TransactionMut& txn, const crdt::MapRef& elements) {
    elements.insert(
        txn, "locked",
        crdt::MapPrelim{
            {"type", crdt::Any("shape")}, {"xywh", crdt::Any("[0,0,10,10]")}, {"lockedBySelf", crdt::Any(true)}});
  });
  // The raw file bytes are compared after each refusal, to prove that no partial write survived.
  const std::string bytes = read_file(board.db());
  const auto edit_with = [](auto change) {
    EditCanvas edit = board_edit();
    change(edit);
    return edit;
  };
  struct Case {
    const char* name;
    EditCanvas edit;
    const char* expected;
  };
  // Each case is refused only after the gate. A lock blocks both update and deletion, a connector
  // must end on an existing shape, a document link needs an active document, and an element may
  // not take a block's id.
  const Case cases[] = {
      {"locked update", edit_with([](EditCanvas& e) { e.nodes = {Node{.id = "locked", .text = "x"}}; }),
       "Canvas element or ancestor locked is locked; unlock in Ostrel first"},
      {"locked deletion", edit_with([](EditCanvas& e) {
         e.delete_ids = {"locked"};
         e.confirm_delete = true;
       }),
       "Canvas element or ancestor locked is locked; unlock in Ostrel first"},
      {"connector to nothing", edit_with([](EditCanvas& e) {
         e.nodes = {node("a", 0, 0)};
         e.edges = {Edge{.id = "e", .source = "a", .target = "nowhere"}};
       }),
       "Connector e endpoints must reference existing, non-deleted shapes"},
      {"link to a trashed document", edit_with([](EditCanvas& e) {
         e.links = {Link{.id = "l", .target = {LinkTarget::Document{"old-notes"}}, .position = {0, 0}}};
       }),
       "Document is not active in this workspace: old-notes"},
      {"element id of a block", edit_with([](EditCanvas& e) { e.nodes = {node("board-page", 0, 0)}; }),
       "Element ID board-page collides with a document block"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(board.storage().edit_canvas(c.edit)), c.expected) << c.name;
    EXPECT_EQ(read_file(board.db()), bytes) << c.name;
  }
  // Each of the five refusals still left one backup.
  EXPECT_EQ(backup_count(board), std::size(cases));
}

TEST(EditCanvas, AGroupOnTheCanvasRefusesEveryEdit) {
  const BoardWorkspace board;
  // A single element of type group is enough to refuse even an unrelated stroke.
  board.change_elements([](crdt::TransactionMut& txn, const crdt::MapRef& elements) {
    elements.insert(txn, "g", crdt::MapPrelim{{"type", crdt::Any("group")}});
  });
  const std::string bytes = read_file(board.db());
  EditCanvas edit = board_edit();
  edit.strokes = {stroke("s", {{0, 0}})};
  EXPECT_EQ(outcome(board.storage().edit_canvas(edit)),
            "Editing grouped canvases is not supported; ungroup in Ostrel first");
  EXPECT_EQ(read_file(board.db()), bytes);
}

TEST(EditCanvas, ARegistryThatIsNotASharedArrayRollsBackTheAppendedDocument) {
  const BoardWorkspace board;
  // Stores meta.pages as a plain array value holding one entry for the board, instead of a shared
  // array.
  board.change_root("basic", "meta", [](crdt::TransactionMut& txn, const crdt::MapRef& meta) {
    meta.insert(txn, "pages", crdt::Any(crdt::Any::Array{crdt::Any(crdt::Any::Map{{"id", crdt::Any("board")}})}));
  });
  const std::string bytes = read_file(board.db());
  EditCanvas edit = board_edit();
  edit.strokes = {stroke("s", {{0, 0}})};
  // Unchanged bytes show that the board's own change is undone as well when the registry cannot be
  // updated.
  EXPECT_EQ(outcome(board.storage().edit_canvas(edit)), "Unsupported registry");
  EXPECT_EQ(read_file(board.db()), bytes);
}

TEST(EraseCanvas, ErasesTheStrokeAPathCrossesAndReportsLockedOnes) {
  const BoardWorkspace board;
  // Three horizontal strokes at y 0, 50 and 500, written through the pen request converted by
  // into_edit.
  ASSERT_EQ(outcome(board.storage().edit_canvas(
                edit::into_edit(DrawPen{"basic",
                                           "board",
                                           {stroke("free", {{0, 0}, {100, 0}}), stroke("held", {{0, 50}, {100, 50}}),
                                            stroke("away", {{0, 500}, {100, 500}})}}))),
            "ok");
  board.change_elements([](crdt::TransactionMut& txn, const crdt::MapRef& elements) {
    // Locks held after it has been drawn, by setting lockedBySelf on its stored map.
    crdt::MapRef(elements.get(txn, "held")->as_branch()).insert(txn, "lockedBySelf", true);
  });
  const size_t rows_before = board.update_doc_ids().size();

  // The path runs vertically at x 50 from y -100 to 100. It crosses free at y 0 and held at y 50,
  // but not away at y 500.
  auto result = board.storage().erase_canvas(EraseCanvas{"basic", "board", {}, {{50, -100}, {50, 100}}, 8, true});
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ((*result)["deletedIds"], json::array({"free"}));
  EXPECT_EQ((*result)["skippedLockedIds"], json::array({"held"}));
  EXPECT_EQ((*result)["wholeStrokeErasure"], true);
  // The count is taken after erasing and matches the element map read back.
  EXPECT_EQ((*result)["elementCount"], board.elements().size());
  EXPECT_TRUE(board.elements().contains("away"));
  EXPECT_FALSE(board.elements().contains("free"));
  EXPECT_EQ(board.update_doc_ids().size(), rows_before + 2);
}

TEST(EraseCanvas, APathTouchingNothingStillWritesBothRows) {
  const BoardWorkspace board;
  const size_t rows_before = board.update_doc_ids().size();
  const json entry_before = board.registry_entry();
  // A single point far from every stroke erases nothing, yet both rows are still appended and
  // updatedDate still changes.
  auto result = board.storage().erase_canvas(EraseCanvas{"basic", "board", {}, {{900000, 900000}}, 0, true});
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ((*result)["deletedIds"], json::array());
  EXPECT_EQ(board.update_doc_ids().size(), rows_before + 2);
  EXPECT_NE(board.registry_entry()["updatedDate"], entry_before["updatedDate"]);
}

TEST(EraseCanvas, ChecksItsRequestInsideTheGate) {
  const BoardWorkspace board;
  const std::string bytes = read_file(board.db());
  // Unconfirmed, with one id listed. The read-only handle refuses without a backup, while the
  // writable one takes a backup and only then refuses the missing confirmation.
  const EraseCanvas unconfirmed{"basic", "board", {"s"}, {}, 8, false};
  EXPECT_EQ(outcome(testing::make_storage(board.data_dir()).erase_canvas(unconfirmed)), kWritesDisabled);
  EXPECT_EQ(backup_count(board), 0u);
  EXPECT_EQ(outcome(board.storage().erase_canvas(unconfirmed)), "Erasing requires confirm=true");
  EXPECT_EQ(backup_count(board), 1u);
  EXPECT_EQ(read_file(board.db()), bytes);
}

}  // namespace
}  // namespace ostrel::storage
