/*
 * Tests the layered diagram layout and the diagram validator against exact expected results. The
 * helpers build nodes whose label equals their id and edges between ids, and laid_out runs layout
 * while expecting success. Layout cases compare whole box lists, each box being x, y, width and
 * height. Validation cases start from three nodes and one edge, apply one change, and check the
 * exact first error message, which pins down the order in which checks run.
 */
#include "edit/layout.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit/diagram_validation.h"

namespace ostrel::edit {
namespace {

// A node with no size gets the default 260 by 120 box seen in every expected result below.
Node node(const std::string& id) { return Node{.id = id, .text = id}; }
Edge edge(const std::string& id, const std::string& source, const std::string& target) {
  return Edge{.id = id, .source = source, .target = target};
}

// Keeps the order of ids, which is the order layout places nodes within a layer.
std::vector<Node> nodes(std::initializer_list<const char*> ids) {
  std::vector<Node> list;
  for (const char* id : ids) list.push_back(node(id));
  return list;
}

// A failed layout is both reported and returned as an empty list, so the caller's comparison fails
// too instead of reading an empty result.
std::vector<canvas::Box> laid_out(const std::vector<Node>& n, const std::vector<Edge>& e, Direction direction) {
  auto boxes = layout(n, e, direction);
  EXPECT_TRUE(boxes) << boxes.error().chain();
  return boxes.value_or(std::vector<canvas::Box>{});
}

TEST(Layout, PlacesLayersInBothDirections) {
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    Direction direction;
    std::vector<canvas::Box> boxes;
  };
  // Only B gets a size, to show one larger node changing the grid for every node.
  std::vector<Node> sized = nodes({"A", "B", "C"});
  sized[1].size = Pair{400, 200};
  const std::vector<Edge> fork{edge("e1", "A", "B"), edge("e2", "A", "C")};
  // Tracing fork TB: B and C share layer 1 at y 100 + 120 + 100 = 320, with C at x 100 + 260 + 80
  // = 440, and A is centred over their span 100..700, so 400 - 130 = 270. In LR the layer step is
  // 100 + 260 + 120 = 480 and A sits at (100 + 420) / 2 - 60 = 200. With B at 400 by 200, columns
  // step by 480 and rows by 300, and A centres over 100..840 at 470 - 130 = 340.
  const Case cases[] = {
      {"fork TB", nodes({"A", "B", "C"}), fork, Direction::kTopToBottom,
       {{270, 100, 260, 120}, {100, 320, 260, 120}, {440, 320, 260, 120}}},
      {"fork LR", nodes({"A", "B", "C"}), fork, Direction::kLeftToRight,
       {{100, 200, 260, 120}, {480, 100, 260, 120}, {480, 300, 260, 120}}},
      {"unconnected", nodes({"A", "B", "C", "D"}), {}, Direction::kTopToBottom,
       {{100, 100, 260, 120}, {440, 100, 260, 120}, {780, 100, 260, 120}, {1120, 100, 260, 120}}},
      {"longest path", nodes({"A", "B", "C"}),
       {edge("e1", "A", "B"), edge("e2", "B", "C"), edge("e3", "A", "C")}, Direction::kTopToBottom,
       {{100, 100, 260, 120}, {100, 320, 260, 120}, {100, 540, 260, 120}}},
      {"one size widens every column and row", sized, fork, Direction::kTopToBottom,
       {{340, 100, 260, 120}, {100, 400, 400, 200}, {580, 400, 260, 120}}},
  };
  // The case name is streamed so a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(laid_out(c.nodes, c.edges, c.direction), c.boxes) << c.name;
}

// A positioned node keeps its position and its place in the layer.
TEST(Layout, GivenPositionsKeepTheirPlaceInTheLayer) {
  // A's far-off position leaves B and C in the second and third slots (440 and 780), not shifted
  // into the first.
  std::vector<Node> n = nodes({"A", "B", "C"});
  n[0].position = Pair{-1000000, 5.5};
  EXPECT_EQ(laid_out(n, {}, Direction::kTopToBottom),
            (std::vector<canvas::Box>{{-1000000, 5.5, 260, 120}, {440, 100, 260, 120}, {780, 100, 260, 120}}));
}

// A cycle can only be laid out when every node already has a position; one missing position
// refuses the whole diagram.
TEST(Layout, CyclesNeedEveryPosition) {
  std::vector<Node> n = nodes({"A", "B"});
  n[0].position = Pair{1, 2};
  const std::vector<Edge> loop{edge("e1", "A", "B"), edge("e2", "B", "A")};
  auto refused = layout(n, loop, Direction::kTopToBottom);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Cyclic diagrams require explicit positions for every node");
  // A self-loop counts as a cycle too.
  EXPECT_EQ(layout(nodes({"A"}), {edge("e", "A", "A")}, Direction::kTopToBottom).error().chain(),
            "Cyclic diagrams require explicit positions for every node");
  // With both positions given, each box is its position plus the default size, in either
  // direction.
  n[1].position = Pair{3, 4};
  EXPECT_EQ(laid_out(n, loop, Direction::kLeftToRight), (std::vector<canvas::Box>{{1, 2, 260, 120}, {3, 4, 260, 120}}));
}

TEST(Layout, RefusesEmptyDiagramsAndUnknownEnds) {
  struct Case {
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    const char* message;
  };
  // The cases show the check order: node count against the limits comes before the empty check
  // (501 edges with no nodes), emptiness comes before edge ends, and the source is checked before
  // the target.
  const Case cases[] = {
      {{}, {edge("e", "A", "B")}, "A diagram requires at least one node"},
      {nodes({"A"}), {edge("e", "X", "Y")}, "Unknown source shape: X"},
      {nodes({"A"}), {edge("e", "A", "Y")}, "Unknown target shape: Y"},
      {{}, std::vector<Edge>(501, edge("e", "A", "B")), "At most 200 nodes and 500 edges per call"},
  };
  for (const Case& c : cases) {
    auto boxes = layout(c.nodes, c.edges, Direction::kTopToBottom);
    ASSERT_FALSE(boxes) << c.message;
    EXPECT_EQ(boxes.error().chain(), c.message);
  }
}

// Each value sits exactly on its limit: 200 nodes, 500 edges, a 2000-byte label, font sizes 8 and
// 72, a position of ±1000000, sizes 20 and 10000, and a 128-character id.
TEST(Validate, AcceptsEveryLimitExactly) {
  std::vector<Node> n;
  for (int i = 0; i < 200; ++i) n.push_back(node("n" + std::to_string(i)));
  std::vector<Edge> e;
  for (int i = 0; i < 500; ++i) e.push_back(edge("e" + std::to_string(i), "n0", "n1"));
  // 2000 bytes here keeps the combined labels far under the 100000-byte total.
  n[0].text = std::string(2000, 'x');
  n[1].font_size = 8;
  n[2].font_size = 72;
  n[3].position = Pair{-1000000, 1000000};
  n[4].size = Pair{20, 10000};
  e[0].id = std::string(128, 'z');
  EXPECT_TRUE(validate(n, e));
}

// Each case breaks the three-node, one-edge base; where two faults are set, the expected message
// shows which check runs first.
TEST(Validate, ReportsTheFirstFaultInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Node>&, std::vector<Edge>&)> change;
    std::string message;
  };
  // In id before label, A's over-long label is reported before the later node repeats the id A; in
  // earlier node first, a fault on the first node wins over a colour fault on the third; in nodes
  // before edges, a node size fault wins over a bad edge endpoint.
  const Case cases[] = {
      {"201 nodes", [](auto& n, auto&) { n.resize(201, node("x")); }, "At most 200 nodes and 500 edges per call"},
      {"501 edges", [](auto&, auto& e) { e.resize(501, edge("x", "A", "B")); },
       "At most 200 nodes and 500 edges per call"},
      {"bad node id", [](auto& n, auto&) { n[1].id = "a b"; }, "Invalid surface element ID: a b"},
      {"empty edge id", [](auto&, auto& e) { e[0].id = ""; }, "Invalid surface element ID: "},
      {"long id", [](auto& n, auto&) { n[0].id = std::string(129, 'a'); },
       "Invalid surface element ID: " + std::string(129, 'a')},
      {"node id equals edge id", [](auto&, auto& e) { e[0].id = "B"; }, "Duplicate node/edge ID: B"},
      {"long label", [](auto&, auto& e) { e[0].text = std::string(2001, 'x'); },
       "Element label is longer than 2000 UTF-8 bytes: e1"},
      {"id before label", [](auto& n, auto&) { n[0].text = std::string(2001, 'x'), n[1].id = "A"; },
       "Element label is longer than 2000 UTF-8 bytes: A"},
      {"labels together",
       [](auto& n, auto&) {
         // 60 labels of 2000 bytes make 120000 bytes, over the 100000 total, while the 63 nodes
         // stay under 200; the bad font size on n[0] shows the total is checked before per-node
         // fields.
         for (int i = 0; i < 60; ++i) n.push_back(Node{.id = "L" + std::to_string(i), .text = std::string(2000, 'x')});
         n[0].font_size = 100;
       },
       "Combined labels must be at most 100000 UTF-8 bytes"},
      {"earlier node first", [](auto& n, auto&) { n[2].fill_color = Color{Color::Solid{"red"}}, n[0].font_size = 1; },
       "fontSize must be 8..72"},
      {"colour before font size",
       [](auto& n, auto&) { n[0].text_color = Color{Color::Theme{"#fff", "black"}}, n[0].font_size = 1; },
       "Colors must be CSS hex strings or {light, dark} hex colors"},
      {"font size above", [](auto& n, auto&) { n[0].font_size = 72.5; }, "fontSize must be 8..72"},
      {"font size NaN", [](auto& n, auto&) { n[0].font_size = std::nan(""); }, "fontSize must be 8..72"},
      {"position", [](auto& n, auto&) { n[0].position = Pair{0, 1000000.5}; }, "Invalid node position"},
      {"position infinite", [](auto& n, auto&) { n[0].position = Pair{-INFINITY, 0}; }, "Invalid node position"},
      {"size small", [](auto& n, auto&) { n[0].size = Pair{19.9, 100}; }, "Node dimensions must be 20..10000"},
      {"size large", [](auto& n, auto&) { n[0].size = Pair{100, 10000.1}; }, "Node dimensions must be 20..10000"},
      {"edge end", [](auto&, auto& e) { e[0].target = "x y"; }, "Invalid connector endpoint ID"},
      {"nodes before edges",
       [](auto& n, auto& e) { e[0].source = "x y", n[2].size = Pair{1, 1}; },
       "Node dimensions must be 20..10000"},
      {"edge colour", [](auto&, auto& e) { e[0].stroke_color = Color{Color::Solid{"#12"}}; },
       "Colors must be CSS hex strings or {light, dark} hex colors"},
  };
  // Each case gets a fresh base, so changes never carry over between cases.
  for (const Case& c : cases) {
    std::vector<Node> n = nodes({"A", "B", "C"});
    std::vector<Edge> e{edge("e1", "A", "B")};
    c.change(n, e);
    auto valid = validate(n, e);
    ASSERT_FALSE(valid) << c.name;
    EXPECT_EQ(valid.error().chain(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::edit
