/*
 * Tests the edit protections on a canvas state held as JSON element and block maps. check_editable
 * refuses a change when any group element exists, when the object or any frame holding it,
 * directly or through nested frames, is locked, or when the frame walk meets an object twice.
 * check_frame_membership checks that frames list only existing canvas objects, each in at most one
 * frame, without cycles. Frames list members in a map form or a flattened form, both read by
 * frame_child_ids. Two plain reference scans are compared with the real checks on random canvases.
 */
#include "canvas/protections.h"

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::canvas {
namespace {

using nlohmann::json;

// The expected messages are compared verbatim with the errors the checks return.
const std::string kGroup = "Editing grouped canvases is not supported; ungroup in Ostrel first";
const std::string kCycle = "Cyclic frame membership";

std::string locked_message(const std::string& id) {
  return "Canvas element or ancestor " + id + " is locked; unlock in Ostrel first";
}

// A shape is a canvas object by its "shape" type alone.
json shape() { return {{"type", "shape"}, {"xywh", "[0.0,0.0,10.0,10.0]"}}; }

json locked_shape() {
  json s = shape();
  s["lockedBySelf"] = true;
  return s;
}

// A frame block listing its members in the flattened form.
json frame(const std::vector<std::string>& members, bool locked = false) {
  // Each member gets its own "prop:childElementIds.<id>" key set to true.
  json f = {{"sys:flavour", "ostrel:frame"}, {"prop:xywh", "[0.0,0.0,100.0,100.0]"}};
  for (const auto& m : members) f["prop:childElementIds." + m] = true;
  if (locked) f["prop:lockedBySelf"] = true;
  return f;
}

// Returns a copy with one key replaced, for building a variant inline.
json with(json value, const std::string& key, json entry) {
  value[key] = std::move(entry);
  return value;
}

CanvasState state_of(json elements, json blocks) {
  return CanvasState{std::move(elements), std::move(blocks), "surface", {}};
}

// Collapses a result to "ok" or its message, so outcomes compare as plain strings.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error().message(); }

// The state with 1,000 more shapes that nothing references, so that a single check walks
// without the index.
CanvasState padded(CanvasState state) {
  // The fillers are unlocked and in no frame, so they can change only the state's size, never an
  // outcome.
  for (int i = 0; i < 1000; ++i) state.elements["zz-filler-" + std::to_string(i)] = {{"type", "shape"}};
  return state;
}

// check_editable's outcome, the same through the index, the single walk on the state and
// on a padded copy of it.
std::string editable(const CanvasState& state, const std::string& id) {
  // The indexed outcome is returned, and the two single walks must match it.
  const std::string indexed = outcome(Protections(state).check_editable(id));
  EXPECT_EQ(outcome(check_editable(state, id)), indexed) << id;
  EXPECT_EQ(outcome(check_editable(padded(state), id)), indexed) << id;
  return indexed;
}

// Even a locked shape or an unknown id gets the group message, so the group check runs before any
// lock is read.
TEST(CheckEditable, AnyGroupRefusesEveryChangeBeforeLocksAreLookedAt) {
  const auto state = state_of({{"g", {{"type", "group"}}}, {"s", locked_shape()}, {"t", shape()}}, json::object());
  EXPECT_EQ(editable(state, "t"), kGroup);
  EXPECT_EQ(editable(state, "s"), kGroup);
  EXPECT_EQ(editable(state, "absent"), kGroup);
  const auto group_block = state_of({{"t", shape()}}, {{"g", {{"type", "group"}}}});
  // A block with type "group" does not count; only elements do.
  EXPECT_EQ(editable(group_block, "t"), "ok") << "only elements of type group refuse";
}

TEST(CheckEditable, LockValuesOnElementsAndBlocks) {
  struct Case {
    std::string name;
    json value;
    bool locked;
  };
  // Only boolean true or the exact text "true" locks, so 1, "True" and "yes" do not. An element
  // locked under the block key "prop:lockedBySelf" also counts, and a value that is not an object
  // never locks.
  const Case cases[] = {
      {"element boolean true", {{"type", "shape"}, {"lockedBySelf", true}}, true},
      {"element text true", {{"type", "shape"}, {"lockedBySelf", "true"}}, true},
      {"block boolean true", {{"sys:flavour", "ostrel:note"}, {"prop:lockedBySelf", true}}, true},
      {"block text true", {{"sys:flavour", "ostrel:note"}, {"prop:lockedBySelf", "true"}}, true},
      {"element under the block key", {{"type", "shape"}, {"prop:lockedBySelf", true}}, true},
      {"false", {{"type", "shape"}, {"lockedBySelf", false}}, false},
      {"number 1", {{"type", "shape"}, {"lockedBySelf", 1}}, false},
      {"text True", {{"type", "shape"}, {"lockedBySelf", "True"}}, false},
      {"text yes", {{"sys:flavour", "ostrel:note"}, {"prop:lockedBySelf", "yes"}}, false},
      {"not an object", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_locked(c.value), c.locked) << c.name;
    const auto as_element = state_of({{"x", c.value}}, json::object());
    const auto as_block = state_of(json::object(), {{"x", c.value}});
    const std::string expected = c.locked ? locked_message("x") : "ok";
    // Each value must give the same outcome whether it is stored as an element or as a block.
    EXPECT_EQ(editable(as_element, "x"), expected) << c.name;
    EXPECT_EQ(editable(as_block, "x"), expected) << c.name;
  }
}

TEST(CheckEditable, WalksUpThroughFramesNamingTheFirstLockMet) {
  struct Case {
    std::string name;
    json elements;
    json blocks;
    std::string id;
    std::string expected;
  };
  // When several frames hold an object, the one with the greatest id is walked first, depth first,
  // and the first lock met is named. A missing member's frames are still walked. Reaching one
  // frame by two routes counts as a cycle, and a lock met before such a repeat wins.
  const Case cases[] = {
      {"free shape", {{"s", shape()}}, json::object(), "s", "ok"},
      {"unknown id", json::object(), json::object(), "nothing", "ok"},
      {"shape in an unlocked frame in a locked frame",
       {{"s", shape()}},
       {{"inner", frame({"s"})}, {"outer", frame({"inner"}, true)}},
       "s",
       locked_message("outer")},
      {"locked shape in a locked frame names the shape", {{"s", locked_shape()}}, {{"f", frame({"s"}, true)}}, "s",
       locked_message("s")},
      {"two locked frames: the greatest id first",
       {{"s", shape()}},
       {{"fa", frame({"s"}, true)}, {"fb", frame({"s"}, true)}},
       "s",
       locked_message("fb")},
      {"depth first from the greatest frame",
       {{"s", shape()}},
       {{"fa", frame({"s"})}, {"fb", frame({"s"})}, {"top_a", frame({"fa"}, true)}, {"top_b", frame({"fb"}, true)}},
       "s",
       locked_message("top_b")},
      {"a missing member's frame is still walked", json::object(), {{"f", frame({"ghost"}, true)}}, "ghost",
       locked_message("f")},
      {"two frames in a third meet it twice",
       {{"s", shape()}},
       {{"fa", frame({"s"})}, {"fb", frame({"s"})}, {"top", frame({"fa", "fb"})}},
       "s",
       kCycle},
      {"a frame listing itself", json::object(), {{"f", frame({"f"})}}, "f", kCycle},
      {"frames listing each other", {{"s", shape()}}, {{"a", frame({"b", "s"})}, {"b", frame({"a"})}}, "s", kCycle},
      {"a lock before the cycle is reported first",
       {{"s", shape()}},
       {{"a", frame({"b", "s"}, true)}, {"b", frame({"a"})}},
       "s",
       locked_message("a")},
      {"only frames hold members",
       {{"s", shape()}},
       {{"note", {{"sys:flavour", "ostrel:note"}, {"prop:childElementIds.s", true}, {"prop:lockedBySelf", true}}}},
       "s",
       "ok"},
      {"a text lock on a frame", {{"s", shape()}}, {{"f", with(frame({"s"}), "prop:lockedBySelf", "true")}},
       "s", locked_message("f")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editable(state_of(c.elements, c.blocks), c.id), c.expected) << c.name;
  }
}

TEST(CheckEditable, DeepNestingNeedsNoRecursion) {
  // Frame fi holds f(i-1), f0 holds the shape, and only the top frame is locked, so the walk
  // climbs all 100,000 levels; a call per level could overflow the stack.
  constexpr int kDepth = 100'000;
  json blocks = json::object();
  for (int i = 0; i < kDepth; ++i) {
    const std::string member = i == 0 ? "s" : "f" + std::to_string(i - 1);
    blocks["f" + std::to_string(i)] = frame({member}, i == kDepth - 1);
  }
  const auto state = state_of({{"s", shape()}}, std::move(blocks));
  EXPECT_EQ(outcome(check_editable(state, "s")), locked_message("f" + std::to_string(kDepth - 1)));
  EXPECT_EQ(outcome(check_frame_membership(state)), "ok");
}

TEST(FrameChildIds, ReadsBothFormsOnlyForTrue) {
  struct Case {
    std::string name;
    json block;
    std::vector<std::string> expected;
  };
  // Only boolean true marks a member, and the two forms are merged with each id once. A member
  // true in either form counts: "b" is false in the map but true flattened, so it is kept. Results
  // come sorted by bytes, so "1" < "B" < "_" < "b". The prefix must end in its dot, and the rest
  // is the id as written.
  const Case cases[] = {
      {"map form", {{"prop:childElementIds", {{"b", true}, {"a", true}, {"c", false}}}}, {"a", "b"}},
      {"flattened form", {{"prop:childElementIds.b", true}, {"prop:childElementIds.a", true}}, {"a", "b"}},
      {"both forms, one member once",
       {{"prop:childElementIds", {{"a", true}, {"b", false}, {"c", false}}},
        {"prop:childElementIds.a", true},
        {"prop:childElementIds.b", true},
        {"prop:childElementIds.c", false}},
       {"a", "b"}},
      {"values other than true",
       {{"prop:childElementIds", {{"a", "true"}, {"b", 1}}}, {"prop:childElementIds.c", "true"}},
       {}},
      {"the bare prefix names the empty id", {{"prop:childElementIds.", true}}, {""}},
      {"dotted ids keep their dots", {{"prop:childElementIds.a.b", true}}, {"a.b"}},
      {"a map value that is not an object", {{"prop:childElementIds", "a"}}, {}},
      {"neighbouring keys are no members", {{"prop:childElementIdsX", true}, {"prop:childElementId.a", true}}, {}},
      {"no membership", {{"sys:flavour", "ostrel:frame"}}, {}},
      {"not an object", json::array({"prop:childElementIds.a"}), {}},
      {"byte order", {{"prop:childElementIds", {{"b", true}, {"B", true}, {"_", true}, {"1", true}}}},
       {"1", "B", "_", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_child_ids(c.block), c.expected) << c.name;
}

TEST(CheckFrameMembership, MembersMustExistAsCanvasObjectsInOneFrame) {
  struct Case {
    std::string name;
    json elements;
    json blocks;
    std::string expected;
  };
  const json image = {{"sys:flavour", "ostrel:image"}, {"prop:xywh", "[0,0,1,1]"}};
  const json note = {{"sys:flavour", "ostrel:note"}, {"prop:xywh", "[0,0,1,1]"}};
  // A canvas object is an element of type shape, connector or brush, or any value with a text
  // "prop:xywh". Elements are looked up before blocks, so element "x" hides the image block "x". A
  // frame listing itself is reported as a missing child, not a cycle. Frames are checked in id
  // order, so "a" with its ghost fails before the duplicate in "b" and "c".
  const Case cases[] = {
      {"shape, connector, brush and a block",
       {{"s", shape()}, {"c", {{"type", "connector"}}}, {"b", {{"type", "brush"}}}},
       {{"f", frame({"s", "c", "b", "img", "n"})}, {"img", image}, {"n", note}},
       "ok"},
      {"nested frames", {{"s", shape()}}, {{"inner", frame({"s"})}, {"outer", frame({"inner"})}}, "ok"},
      {"frame listing itself", json::object(), {{"f", frame({"f"})}},
       "Frame f references missing/non-canvas child f"},
      {"missing child", json::object(), {{"f", frame({"ghost"})}}, "Frame f references missing/non-canvas child ghost"},
      {"text element without a text box",
       {{"t", {{"type", "text"}, {"xywh", "[0,0,1,1]"}}}},
       {{"f", frame({"t"})}},
       "Frame f references missing/non-canvas child t"},
      {"element of another type with a text prop:xywh", {{"t", {{"type", "text"}, {"prop:xywh", "[0,0,1,1]"}}}},
       {{"f", frame({"t"})}}, "ok"},
      {"block whose box is not a text",
       json::object(),
       {{"f", frame({"n"})}, {"n", {{"sys:flavour", "ostrel:note"}, {"prop:xywh", json::array({0, 0, 1, 1})}}}},
       "Frame f references missing/non-canvas child n"},
      {"element found before a block of the same id",
       {{"x", {{"type", "text"}}}},
       {{"f", frame({"x"})}, {"x", image}},
       "Frame f references missing/non-canvas child x"},
      {"two frames", {{"s", shape()}}, {{"fa", frame({"s"})}, {"fb", frame({"s"})}},
       "Canvas object s belongs to multiple frames"},
      {"two frames in a third",
       {{"s", shape()}},
       {{"fa", frame({"s"})}, {"fb", frame({"s"})}, {"top", frame({"fa", "fb"})}},
       "Canvas object s belongs to multiple frames"},
      {"frames listing each other", json::object(), {{"a", frame({"b"})}, {"b", frame({"a"})}}, kCycle},
      {"a ring of three", json::object(), {{"a", frame({"b"})}, {"b", frame({"c"})}, {"c", frame({"a"})}}, kCycle},
      {"first fault in frame order",
       {{"s", shape()}},
       {{"a", frame({"ghost"})}, {"b", frame({"s"})}, {"c", frame({"s"})}},
       "Frame a references missing/non-canvas child ghost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_frame_membership(state_of(c.elements, c.blocks))), c.expected) << c.name;
  }
}

// The lock walk as first described: every step scans every frame for the id.
Result<void> reference_check_editable(const CanvasState& state, const std::string& id) {
  // Every element is scanned for a group before the walk starts; value() yields null for a missing
  // type.
  for (const auto& element : state.elements) {
    if (element.is_object() && element.value("type", json()) == "group") return fail(kGroup);
  }
  std::vector<std::string> stack{id};
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    const std::string current = stack.back();
    stack.pop_back();
    // Any object reached twice counts as a cycle, which is why two frames inside a third give
    // kCycle without a true loop.
    if (!visited.insert(current).second) return fail(kCycle);
    // Elements shadow blocks of the same id, as in the membership check.
    const json* value = state.elements.contains(current) ? &state.elements[current]
                        : state.blocks.contains(current) ? &state.blocks[current]
                                                         : nullptr;
    // An object's own lock is tested before its frames are pushed, so the innermost lock on a path
    // is named first.
    if (value != nullptr && is_locked(*value)) return fail(locked_message(current));
    // nlohmann::json objects iterate in sorted key order, so the greatest frame id is pushed last
    // and popped first.
    for (const auto& [frame_id, block] : state.blocks.items()) {
      if (!is_frame(block)) continue;
      const auto members = frame_child_ids(block);
      // binary_search relies on frame_child_ids returning ids in sorted order.
      if (std::binary_search(members.begin(), members.end(), current)) stack.push_back(frame_id);
    }
  }
  return {};
}

TEST(Protections, IndexedAndSingleWalksAgreeWithTheFullScanOnRandomCanvases) {
  // A fixed seed makes every round repeat exactly.
  std::mt19937 random(18);
  std::set<std::string> seen;
  for (int round = 0; round < 300; ++round) {
    const int objects = 12;
    json elements = json::object();
    json blocks = json::object();
    // Even indices become shapes e0, e2, ... and odd ones frames f1, f3, .... About one object in
    // five is locked, by boolean or by text. Each frame lists each object with chance 1/6, so
    // self-listing, loops and shared members all arise. Every 50th round adds a group element.
    auto name = [](int i) { return (i % 2 == 0 ? "e" : "f") + std::to_string(i); };
    for (int i = 0; i < objects; ++i) {
      json value = i % 2 == 0 ? shape() : frame({});
      if (random() % 5 == 0) {
        value[i % 2 == 0 ? "lockedBySelf" : "prop:lockedBySelf"] = random() % 2 == 0 ? json(true) : json("true");
      }
      if (i % 2 == 1) {
        for (int m = 0; m < objects; ++m) {
          if (random() % 6 == 0) value["prop:childElementIds." + name(m)] = true;
        }
      }
      (i % 2 == 0 ? elements : blocks)[name(i)] = value;
    }
    if (round % 50 == 0) elements["g"] = {{"type", "group"}};
    const auto state = state_of(elements, blocks);
    const Protections protections(state);
    const CanvasState wide = padded(state);
    for (int i = 0; i < objects; ++i) {
      const std::string expected = outcome(reference_check_editable(state, name(i)));
      EXPECT_EQ(outcome(protections.check_editable(name(i))), expected)
          << "round " << round << " id " << name(i) << " blocks " << blocks.dump();
      EXPECT_EQ(outcome(check_editable(state, name(i))), expected) << "round " << round << " id " << name(i);
      EXPECT_EQ(outcome(check_editable(wide, name(i))), expected) << "round " << round << " id " << name(i);
      // The first 12 characters are enough to tell the four outcomes apart.
      seen.insert(expected.substr(0, 12));
    }
  }
  // Every kind of outcome occurred.
  EXPECT_EQ(seen, (std::set<std::string>{"ok", "Canvas eleme", "Cyclic frame", "Editing grou"}));
}

// The membership check as first described: a fresh walk up from every member.
Result<void> reference_check_frame_membership(const CanvasState& state) {
  // The first pass visits frames in id order. A member must not be its own frame and must be an
  // element, or else a block, that is a canvas object. emplace fails when a second frame lists the
  // same member.
  std::map<std::string, std::string> frame_of;
  for (const auto& [frame_id, block] : state.blocks.items()) {
    if (!is_frame(block)) continue;
    for (const auto& member : frame_child_ids(block)) {
      const json* value = member == frame_id              ? nullptr
                          : state.elements.contains(member) ? &state.elements[member]
                          : state.blocks.contains(member)   ? &state.blocks[member]
                                                            : nullptr;
      // The second clause lets any value with a text "prop:xywh" pass, even an element of type
      // text.
      const bool canvas_object =
          value != nullptr && value->is_object() &&
          ((value->contains("type") && (*value)["type"].is_string() &&
            std::set<std::string>{"shape", "connector", "brush"}.contains((*value)["type"].get<std::string>())) ||
           (value->contains("prop:xywh") && (*value)["prop:xywh"].is_string()));
      if (!canvas_object) return fail("Frame " + frame_id + " references missing/non-canvas child " + member);
      if (!frame_of.emplace(member, frame_id).second) {
        return fail("Canvas object " + member + " belongs to multiple frames");
      }
    }
  }
  // Each member has one frame, so walking up from it forms a chain, and a repeated id on that
  // chain means a loop.
  for (const auto& [member, frame_id] : frame_of) {
    std::set<std::string> seen;
    for (std::string current = member;;) {
      if (!seen.insert(current).second) return fail(kCycle);
      const auto up = frame_of.find(current);
      if (up == frame_of.end()) break;
      current = up->second;
    }
  }
  return {};
}

TEST(CheckFrameMembership, AgreesWithAFreshWalkFromEveryMemberOnRandomCanvases) {
  std::mt19937 random(1018);
  std::set<std::string> seen;
  for (int round = 0; round < 500; ++round) {
    json elements = json::object();
    json blocks = json::object();
    // There are one to six frames, f0 to f5, and six shapes. Each object, frames included, joins a
    // random frame with chance 2/3 and, about once in 40, a second one, which may be the same
    // frame again. About once in 30 rounds f0 gains the missing "ghost".
    const int frames = 1 + static_cast<int>(random() % 6);
    for (int f = 0; f < frames; ++f) blocks["f" + std::to_string(f)] = frame({});
    for (int e = 0; e < 6; ++e) elements["e" + std::to_string(e)] = shape();
    // Every object joins at most one frame, now and then a second, a missing one or itself.
    std::vector<std::string> objects;
    // The ids are collected before members are added, so the additions do not change the list
    // being walked.
    for (const auto& [id, value] : elements.items()) objects.push_back(id);
    for (const auto& [id, value] : blocks.items()) objects.push_back(id);
    for (const auto& object : objects) {
      if (random() % 3 == 0) continue;
      blocks["f" + std::to_string(random() % frames)]["prop:childElementIds." + object] = true;
      if (random() % 40 == 0) blocks["f" + std::to_string(random() % frames)]["prop:childElementIds." + object] = true;
    }
    if (random() % 30 == 0) blocks["f0"]["prop:childElementIds.ghost"] = true;
    const auto state = state_of(elements, blocks);
    const std::string expected = outcome(reference_check_frame_membership(state));
    EXPECT_EQ(outcome(check_frame_membership(state)), expected) << "round " << round << " blocks " << blocks.dump();
    // The first word of the message classifies the outcome.
    seen.insert(expected.substr(0, expected.find(' ')));
  }
  // Every kind of outcome occurred.
  EXPECT_EQ(seen, (std::set<std::string>{"ok", "Frame", "Canvas", "Cyclic"}));
}

}  // namespace
}  // namespace ostrel::canvas
