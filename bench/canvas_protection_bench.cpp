// Cost of the checks that run before and during a canvas edit: validating the largest
// edit the limits allow, and the lock walk and membership check on a canvas of 1,000
// frames with 1,000 members each, side by side and nested 1,000 deep.

#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_state.h"
#include "canvas/protections.h"
#include "edit/edit_validation.h"
#include "params/canvas_params.h"

namespace {

using nlohmann::json;
using ostrel::canvas::CanvasState;

// Joins prefix and the decimal i, so id("s", 12) is "s12"; every object and frame key in this file
// is built this way.
std::string id(const char* prefix, size_t i) { return prefix + std::to_string(i); }

// 1,000 objects of every kind at their limits: 200 nodes, 500 edges, 10 strokes of
// 5,000 points (50,000 in all), 50 curves, 100 frames naming 1,000 children each,
// 120 external links and 20 media items.
ostrel::EditCanvas largest_edit() {
  ostrel::EditCanvas edit{.workspace_id = "w", .document_id = "doc-1"};
  for (size_t i = 0; i < 200; ++i) {
    edit.nodes.push_back(ostrel::Node{.id = id("n", i), .text = "Node label " + std::to_string(i),
                                      .position = ostrel::Pair{i * 10.0, i * 5.0},
                                      .fill_color = ostrel::Color{ostrel::Color::Solid{"#eef2ff"}}});
  }
  for (size_t i = 0; i < 500; ++i) {
    // Edge i joins node i mod 200 to the next node modulo 200, so edge 199 runs from n199 to n0
    // and the 500 edges wrap round the 200 nodes two and a half times.
    edit.edges.push_back(ostrel::Edge{.id = id("e", i), .source = id("n", i % 200), .target = id("n", (i + 1) % 200),
                                      .text = "edge"});
  }
  for (size_t i = 0; i < 10; ++i) {
    ostrel::Stroke stroke{.id = id("s", i), .color = ostrel::Color{ostrel::Color::Theme{"#000000", "#ffffff"}}};
    for (size_t p = 0; p < 5000; ++p) stroke.points.push_back({p * 0.5, p * 0.25, 0.5});
    edit.strokes.push_back(std::move(stroke));
  }
  for (size_t i = 0; i < 50; ++i) {
    edit.curves.push_back(ostrel::Curve{.id = id("c", i), .source = {0, 0}, .target = {i + 1.0, 5}, .label = "curve"});
  }
  for (size_t i = 0; i < 100; ++i) {
    std::vector<std::string> children;
    // Frame i names child(i*1000) to child(i*1000+999), so no child id repeats across the 100
    // frames; frame 2, for example, starts at child2000.
    for (size_t c = 0; c < 1000; ++c) children.push_back(id("child", i * 1000 + c));
    edit.frames.push_back(ostrel::Frame{.id = id("f", i), .title = "Frame", .bounds = {0, 0, 500, 500},
                                        .child_ids = std::move(children)});
  }
  for (size_t i = 0; i < 120; ++i) {
    // The host holds two bytes above 0x7F, and the literal is split so the hex escape stops before
    // "cher", whose c is itself a hex digit.
    const std::string url = "https://sub" + std::to_string(i) + ".b\xC3\xBC" "cher.example/path/" + std::to_string(i) +
                            "?q=" + std::to_string(i) + "#frag";
    edit.links.push_back(ostrel::Link{.id = id("l", i), .target = ostrel::LinkTarget{ostrel::LinkTarget::External{url}},
                                      .title = "Link", .position = {0, 0}});
  }
  for (size_t i = 0; i < 20; ++i) {
    edit.media.push_back(ostrel::Media{.id = id("m", i), .file_path = "photo.png", .position = {0, 0}});
  }
  return edit;
}

void BM_ValidateLargestEdit(benchmark::State& state) {
  const ostrel::EditCanvas edit = largest_edit();
  // Validates once, untimed; if the edit is rejected, the benchmark is skipped with the error
  // chain rather than timing a failing path.
  if (auto checked = ostrel::edit::validate_edit(edit); !checked) {
    state.SkipWithError(checked.error().chain().c_str());
    return;
  }
  for (auto _ : state) {
    auto checked = ostrel::edit::validate_edit(edit);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_ValidateLargestEdit)->Unit(benchmark::kMillisecond);

// Each member is its own key, "prop:childElementIds.s<k>", for k from frame*members to
// frame*members+members-1; when nested, frame f also lists frame f-1, so f999 encloses f998 and so
// on down to f0.
json frame_block(size_t frame, size_t members, bool nested) {
  json block = {{"sys:flavour", "ostrel:frame"}, {"prop:xywh", "[0,0,100,100]"}};
  for (size_t m = 0; m < members; ++m) block["prop:childElementIds." + id("s", frame * members + m)] = true;
  if (nested && frame > 0) block["prop:childElementIds." + id("f", frame - 1)] = true;
  return block;
}

// 1,000 frames of 1,000 shapes each, side by side, or each frame also inside the next
// (a chain 1,000 deep) with the outermost one locked.
const CanvasState& big_canvas(bool nested) {
  // Both static canvases are built on the first call, whichever layout it asks for, and every
  // later call returns a reference to one of them, so the million shapes per canvas are never
  // built inside a timed loop.
  static const auto build = [](bool chain) {
    CanvasState canvas{json::object(), json::object(), "surface", {}};
    for (size_t f = 0; f < 1000; ++f) {
      for (size_t m = 0; m < 1000; ++m) canvas.elements[id("s", f * 1000 + m)] = {{"type", "shape"}};
      canvas.blocks[id("f", f)] = frame_block(f, 1000, chain);
    }
    // Only the outermost frame, f999, is locked, so a check of s0 in f0 must climb all 1,000
    // levels to reach the lock.
    if (chain) canvas.blocks[id("f", 999)]["prop:lockedBySelf"] = true;
    return canvas;
  };
  static const CanvasState side_by_side = build(false);
  static const CanvasState chained = build(true);
  return nested ? chained : side_by_side;
}

void BM_BuildProtections(benchmark::State& state) {
  const CanvasState& canvas = big_canvas(state.range(0) != 0);
  for (auto _ : state) {
    ostrel::canvas::Protections protections(canvas);
    benchmark::DoNotOptimize(protections);
  }
}
BENCHMARK(BM_BuildProtections)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A single check: the index is built for it.
void BM_CheckEditableOnce(benchmark::State& state) {
  const CanvasState& canvas = big_canvas(state.range(0) != 0);
  for (auto _ : state) {
    auto checked = ostrel::canvas::check_editable(canvas, "s0");
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_CheckEditableOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 1,000 checks of the largest edit against one index.
void BM_CheckEditableThousandObjects(benchmark::State& state) {
  const CanvasState& canvas = big_canvas(state.range(0) != 0);
  const ostrel::canvas::Protections protections(canvas);
  for (auto _ : state) {
    for (size_t i = 0; i < 1000; ++i) {
      // i * 997 spreads the 1,000 ids over the million shapes: i = 1 gives s997 and i = 999 gives
      // s996003, all below s999999.
      auto checked = protections.check_editable(id("s", i * 997));
      benchmark::DoNotOptimize(checked);
    }
  }
}
BENCHMARK(BM_CheckEditableThousandObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The walk without an index: every step reads the members of every frame again.
void BM_CheckEditableFullScanOnce(benchmark::State& state) {
  const CanvasState& canvas = big_canvas(state.range(0) != 0);
  for (auto _ : state) {
    std::vector<std::string> stack{"s0"};
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
      const std::string current = stack.back();
      stack.pop_back();
      // A revisited id ends the whole walk, as does a lock on the current element or block; the
      // loop measures the walk's cost and keeps no answer.
      if (!visited.insert(current).second) break;
      const auto found = canvas.elements.find(current);
      if (found != canvas.elements.end() && ostrel::canvas::is_locked(*found)) break;
      const auto block = canvas.blocks.find(current);
      if (block != canvas.blocks.end() && ostrel::canvas::is_locked(*block)) break;
      // Every step rescans all 1,000 frames; binary_search gives a correct answer only if
      // frame_child_ids returns its ids sorted.
      for (const auto& [frame, value] : canvas.blocks.items()) {
        const auto members = ostrel::canvas::frame_child_ids(value);
        if (std::binary_search(members.begin(), members.end(), current)) stack.push_back(frame);
      }
    }
    benchmark::DoNotOptimize(visited);
  }
}
// Runs only the side-by-side canvas, for three iterations, since each step rescans every frame's
// members.
BENCHMARK(BM_CheckEditableFullScanOnce)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CheckFrameMembership(benchmark::State& state) {
  const CanvasState& canvas = big_canvas(state.range(0) != 0);
  for (auto _ : state) {
    auto checked = ostrel::canvas::check_frame_membership(canvas);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_CheckFrameMembership)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
