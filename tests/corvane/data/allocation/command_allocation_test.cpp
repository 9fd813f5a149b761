// A typical command (a handful of parameters) needs no heap memory for its JSON: its parameters
// live in the document's inline buffer. This binary counts every operator new of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "corvane/data/data_command.h"

// GCC pairs the replaced operators with the library's and warns about malloc/free inside them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace corvane::data {
namespace {

TEST(CommandAllocation, BuildingACommandAndSettingFiveParametersAllocatesNothing) {
  // The counter sees allocations at all.
  const long counted = allocations.load();
  std::vector<int> probe(3);
  ASSERT_GT(allocations.load(), counted);

  const long before = allocations.load();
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
  EXPECT_EQ(allocations.load(), before);
}

TEST(CommandAllocation, ACopyOfATypicalCommandAllocatesNothing) {
  DataCommand command("SetData", 12, "Level");
  command.SetParameter("data", Variant(0.5));
  command.SetParameter("name", Variant("short"));
  const long before = allocations.load();
  {
    const DataCommand copy(command);
    EXPECT_EQ(copy.GetParameter("data"), Variant(0.5));
  }
  EXPECT_EQ(allocations.load(), before);
}

}  // namespace
}  // namespace corvane::data
