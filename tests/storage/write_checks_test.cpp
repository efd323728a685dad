/*
 * Tests the argument checks of the storage handle against the operations they guard. Each table
 * case edits a valid request and runs the check on a handle with writes on and on one with writes
 * off. Both must give the same refusal, and the operation must give it too. When the check passes,
 * the operation must get past its arguments and stop later: at the missing data directory on the
 * writer, at the writes flag on the reader. The cases also fix which refusal wins when several
 * arguments are bad.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "params/canvas_params.h"
#include "storage/canvas_storage.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

namespace ostrel::storage {
namespace {

using testing::flow_request;
using testing::kWritesDisabled;

// The outcome a passing check yields, so expect_check compares a pass and a refusal with one
// equality.
constexpr const char* kPasses = "";

// What an operation says once its arguments passed: its data directory is missing.
constexpr const char* kNoWorkspaces = "No local workspaces at ";

// Turns a void result into kPasses or the full error chain, so a check's refusal compares as one
// string against the operation's own message.
std::string outcome(const Result<void>& result) { return result ? kPasses : result.error().chain(); }

template <typename T>
std::string outcome(const Result<T>& result) {
  // Value-bearing results, which the operations return, read as "succeeded" instead, a word no
  // refusal message equals.
  return result ? "succeeded" : result.error().chain();
}

// Handles over a data directory that does not exist, with writes on and off: a check
// runs on both, so it cannot depend on the writes flag, and nothing may create the
// directory, neither a check nor an operation that its arguments stop.
class WriteChecksTest : public ::testing::Test {
 protected:
  // data_dir_ names a child of the temporary directory that nothing creates. The writer enables
  // writes; the reader keeps make_storage's default flags, which the kWritesDisabled expectation
  // below shows are off.
  WriteChecksTest()
      : data_dir_(dir_.path() / "absent"),
        writer_(testing::make_storage(data_dir_, {.writes = true})),
        reader_(testing::make_storage(data_dir_)) {}

  // Runs after every test, so a check or a refused operation that created the directory fails
  // here.
  void TearDown() override { EXPECT_FALSE(std::filesystem::exists(data_dir_)); }

  // The check refuses with `refusal`, the operation's own message, or passes
  // (kPasses) and the operation then goes on to the write gate.
  void expect_check(const std::string& name, const std::string& refusal,
                    const std::function<Result<void>(const Storage&)>& check,
                    const std::function<std::string(const Storage&)>& operation) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(check(writer_)), refusal);
    EXPECT_EQ(outcome(check(reader_)), refusal);
    // A pass means the arguments are sound. The writer must then stop only at the missing
    // directory, because its message starts with kNoWorkspaces (rfind at position 0 finds only a
    // prefix). The reader must stop at the writes flag.
    if (refusal == kPasses) {
      EXPECT_EQ(operation(writer_).rfind(kNoWorkspaces, 0), 0u) << operation(writer_);
      EXPECT_EQ(operation(reader_), kWritesDisabled);
    } else {
      // A refusing check must match the operation's refusal on both handles, so the operation
      // refuses before looking at the directory or the flag.
      EXPECT_EQ(operation(writer_), refusal);
      EXPECT_EQ(operation(reader_), refusal);
    }
  }

  // Declared first because members are built in declaration order, and data_dir_ and both handles
  // are made from dir_.path().
  testing::TempDataDir dir_;
  std::filesystem::path data_dir_;
  Storage writer_;
  Storage reader_;
};

// Each limit is tried at its edge: 100000 content bytes and 128 id characters pass, while one more
// fails. The "title first" case breaks all three arguments and expects the title refusal, and
// "content before id" fixes the next step of that order.
TEST_F(WriteChecksTest, CreateChecksTitleThenContentThenAGivenId) {
  const std::string title = "title must contain 1..500 characters";
  const std::string content = "content must be at most 100000 UTF-8 bytes";
  const std::string id = "documentId must contain 1..128 ASCII letters, digits, underscores or hyphens";
  // One byte past the 100000-byte content limit.
  const std::string over(100001, 'x');
  struct Case {
    const char* name;
    std::string title;
    std::string content;
    std::optional<std::string> id;
    std::string refusal;
  };
  const Case cases[] = {
      {"good", " Plan ", "text", "p1", kPasses},
      {"no id", "Plan", "", std::nullopt, kPasses},
      {"largest content", "Plan", std::string(100000, 'x'), std::string(128, 'z'), kPasses},
      {"blank title", " \t ", "", "p1", title},
      {"long title", std::string(501, 'a'), "", "p1", title},
      {"title first", "", over, "a.b", title},
      {"content", "Plan", over, "p1", content},
      {"content before id", "Plan", over, "a.b", content},
      {"empty id", "Plan", "", "", id},
      {"long id", "Plan", "", std::string(129, 'z'), id},
      {"id with a dot", "Plan", "", "a.b", id},
  };
  for (const Case& c : cases) {
    // Turns the owned optional string into the optional view the storage calls take; the view
    // points into c.id, which outlives both lambdas in this iteration.
    const std::optional<std::string_view> given = c.id ? std::optional<std::string_view>(*c.id) : std::nullopt;
    expect_check(
        c.name, c.refusal, [&](const Storage& s) { return s.check_create(c.title, c.content, given); },
        [&](const Storage& s) { return outcome(s.create("ws", c.title, c.content, Mode::kPage, given)); });
  }
}

TEST_F(WriteChecksTest, CreateDiagramChecksTitleIdAndLayout) {
  const std::string title = "title must contain 1..500 characters";
  // Adds an edge from C back to A. The cases expect the resulting loop to pass only when every
  // node carries an explicit position.
  const auto cycle = [](CreateDiagram& r) { r.edges.push_back(Edge{.id = "e3", .source = "C", .target = "A"}); };
  struct Case {
    const char* name;
    std::function<void(CreateDiagram&)> change;
    std::string refusal;
  };
  const Case cases[] = {
      {"good", [](CreateDiagram&) {}, kPasses},
      {"no id", [](CreateDiagram& r) { r.document_id.reset(); }, kPasses},
      {"placed cycle",
       [&](CreateDiagram& r) {
         cycle(r);
         for (Node& node : r.nodes) node.position = Pair{0, 0};
       },
       kPasses},
      {"blank title", [](CreateDiagram& r) { r.title = " "; }, title},
      {"title before id", [](CreateDiagram& r) { r.title = "", r.document_id = "a/b"; }, title},
      {"bad id", [](CreateDiagram& r) { r.document_id = "a/b"; }, "Invalid documentId"},
      {"id before nodes", [](CreateDiagram& r) { r.document_id = "", r.nodes.clear(); }, "Invalid documentId"},
      {"no node", [](CreateDiagram& r) { r.nodes.clear(), r.edges.clear(); }, "A diagram requires at least one node"},
      {"unknown source", [](CreateDiagram& r) { r.edges[0].source = "Z"; }, "Unknown source shape: Z"},
      {"unknown target", [](CreateDiagram& r) { r.edges[1].target = "Z"; }, "Unknown target shape: Z"},
      {"unplaced cycle", cycle, "Cyclic diagrams require explicit positions for every node"},
      {"duplicate id", [](CreateDiagram& r) { r.nodes[1].id = "A"; }, "Duplicate node/edge ID: A"},
      {"validation before ends", [](CreateDiagram& r) { r.nodes[0].font_size = 0, r.edges[0].source = "Z"; },
       "fontSize must be 8..72"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh flow_request, so one case's change never leaks into the next.
    CreateDiagram request = flow_request();
    c.change(request);
    expect_check(
        c.name, c.refusal, [&](const Storage& s) { return s.check_create_diagram(request); },
        [&](const Storage& s) { return outcome(s.create_diagram(request)); });
  }
  // A shape named like one of the new document's blocks shows only once the document
  // is built, which the check does not do.
  CreateDiagram block_name = flow_request();
  // The check accepts this request, but create_diagram refuses it: the clash with a block id
  // appears only once the document is built.
  block_name.edges[0].id = "flow-surface";
  EXPECT_TRUE(writer_.check_create_diagram(block_name));
  EXPECT_EQ(outcome(writer_.create_diagram(block_name)), "Connector ID conflicts with a block ID");
}

// Covers the whole edit request: ids, emptiness, size, duplicates, delete confirmation, strokes
// and link targets. The refusal messages show the order of the steps.
TEST_F(WriteChecksTest, EditCanvasChecksTheWholeRequest) {
  const auto node = [](const char* id) { return Node{.id = id, .text = id}; };
  struct Case {
    const char* name;
    std::function<void(EditCanvas&)> change;
    std::string refusal;
  };
  const Case cases[] = {
      {"good", [](EditCanvas&) {}, kPasses},
      {"confirmed delete", [](EditCanvas& e) { e.delete_ids = {"old"}, e.confirm_delete = true; }, kPasses},
      {"bad document id", [](EditCanvas& e) { e.document_id = "a b", e.nodes.clear(); }, "Invalid document ID"},
      {"nothing to do", [](EditCanvas& e) { e.nodes.clear(); }, "Supply objects to upsert or deleteIds"},
      {"too many", [](EditCanvas& e) { e.delete_ids.assign(1000, "x"); }, "At most 1000 canvas objects per edit"},
      {"diagram duplicate", [&](EditCanvas& e) { e.nodes.push_back(node("n1")); }, "Duplicate node/edge ID: n1"},
      {"unconfirmed delete", [](EditCanvas& e) { e.delete_ids = {"old"}; },
       "Deleting canvas objects requires confirmDelete=true"},
      {"empty stroke", [](EditCanvas& e) { e.strokes = {Stroke{.id = "s1"}}; }, "A stroke requires 1..5000 points"},
      {"link with a cause",
       [](EditCanvas& e) {
         // Port 65536 lies outside the 0..65535 range, and the expected message carries the cause
         // after the chain's ": " separator.
         const LinkTarget bad_port{LinkTarget::External{"https://example.com:65536/"}};
         e.links = {Link{.id = "l1", .target = bad_port, .position = {0, 0}}};
       },
       "Invalid external link URL: port is out of range"},
  };
  for (const Case& c : cases) {
    // The base request holds one node, n1. So "nothing to do" empties it, "diagram duplicate" adds
    // a second n1, and "too many" reaches 1000 delete ids plus that node: 1001 objects, one over
    // the limit.
    EditCanvas request{.workspace_id = "ws", .document_id = "board", .nodes = {node("n1")}};
    c.change(request);
    expect_check(
        c.name, c.refusal, [&](const Storage& s) { return s.check_edit_canvas(request); },
        [&](const Storage& s) { return outcome(s.edit_canvas(request)); });
  }
}

}  // namespace
}  // namespace ostrel::storage
