// A typical command (a handful of parameters) needs no heap memory for its JSON: its parameters
// live in the document's inline buffer. This binary counts every operator new of the process.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/data/data_command.h"
#include "support/allocation_counter.h"

namespace corvane::data {
namespace {

TEST(CommandAllocation, BuildingACommandAndSettingFiveParametersAllocatesNothing) {
  // The counter sees allocations at all.
  const long counted = test::AllocationCount();
  std::vector<int> probe(3);
  ASSERT_GT(test::AllocationCount(), counted);

  const long before = test::AllocationCount();
  {
    DataCommand command("SetData", 12, "Level");
    command.SetParameter("data", Variant(0.5));
    command.SetParameter("slice_index", Variant(3));
    command.SetParameter("Reverse", Variant(false));
    command.SetParameter("Release", Variant(1.25));
    command.SetParameter("data", Variant(0.75));  // replaced in place
    command.SetParameter("pad", Variant(7u));
    EXPECT_EQ(command.GetParameters().MemberCount(), 5u);
    EXPECT_FALSE(command.GetParameters().OutgrewInlineBuffer());
  }
  EXPECT_EQ(test::AllocationCount(), before);
}

TEST(CommandAllocation, ACopyOfATypicalCommandAllocatesNothing) {
  DataCommand command("SetData", 12, "Level");
  command.SetParameter("data", Variant(0.5));
  command.SetParameter("name", Variant("short"));
  const long before = test::AllocationCount();
  {
    const DataCommand copy(command);
    EXPECT_EQ(copy.GetParameter("data"), Variant(0.5));
  }
  EXPECT_EQ(test::AllocationCount(), before);
}

}  // namespace
}  // namespace corvane::data
