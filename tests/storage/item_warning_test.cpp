#include "storage/ops/item_warning.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "crdt/fault.h"
#include "support/json_writer.h"

namespace ostrel::storage {
namespace {

TEST(ItemResult, AnEngineFaultBecomesTheItemsErrorAndOtherOutcomesPassThrough) {
  const auto faulting = item_result([]() -> Result<int> { crdt::fault("Shared types nest too deeply"); });
  ASSERT_FALSE(faulting);
  EXPECT_EQ(faulting.error().chain(), "Shared types nest too deeply");
  EXPECT_EQ(write_json(item_warning("documentId", "deep", faulting.error())),
            R"({"documentId":"deep","error":"Shared types nest too deeply"})");

  const auto failing = item_result([]() -> Result<int> { return fail("Invalid Yjs data for z"); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().chain(), "Invalid Yjs data for z");
  const auto succeeding = item_result([]() -> Result<int> { return 7; });
  ASSERT_TRUE(succeeding);
  EXPECT_EQ(*succeeding, 7);
}

// Only the engine's faults are an item's error; anything else is a defect of the
// program and still ends the call.
TEST(ItemResult, OtherExceptionsAreNotCaught) {
  EXPECT_THROW((void)item_result([]() -> Result<int> { throw std::logic_error("defect"); }), std::logic_error);
}

}  // namespace
}  // namespace ostrel::storage
