#include "canvas/element_listing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/element_store.h"
#include "support/json_writer.h"

namespace ostrel::canvas {
namespace {

using nlohmann::json;
using testing::canvas_doc;
using testing::listed_ids;
using testing::put_map;

TEST(ElementListing, OrdersByIndexBytesThenIdWithMissingIndexFirst) {
  const auto canvas = canvas_doc(testing::Container::kBare);
  const std::pair<const char*, crdt::Any> elements[] = {
      {"lower", crdt::Any("a1")}, {"Upper", crdt::Any("a1")}, {"ten", crdt::Any("a10")}, {"two", crdt::Any("a2")},
      {"big", crdt::Any("aZ")},   {"num", crdt::Any::integer(9)}, {"dig", crdt::Any("a")}, {"zed", crdt::Any("Zz")},
  };
  for (const auto& [id, index] : elements) put_map(canvas.doc, canvas.elements, id, crdt::MapPrelim{{"index", index}});
  put_map(canvas.doc, canvas.elements, "none", crdt::MapPrelim{{"type", crdt::Any("shape")}});
  auto listed = element_listing(canvas.doc);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(listed_ids(*listed),
            (std::vector<std::string>{"none", "num", "zed", "dig", "Upper", "lower", "ten", "two", "big"}));
}

TEST(ElementListing, GivesEveryStoredKeyInItsJsonForm) {
  const auto canvas = canvas_doc();
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "s",
                     json{{"type", "shape"}, {"text", "Hi"}, {"fontSize", 20.0}, {"xywh", "[270.0,100.0,260.0,120.0]"}}));
  auto listed = element_listing(canvas.doc);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(write_json(*listed),
            R"([{"id":"s","properties":{"fontSize":20,"index":"a0","seed":1,"text":"Hi","type":"shape",)"
            R"("xywh":"[270.0,100.0,260.0,120.0]"}}])");
  EXPECT_EQ(element_listing(canvas_doc().doc).value(), json::array());
}

}  // namespace
}  // namespace ostrel::canvas
