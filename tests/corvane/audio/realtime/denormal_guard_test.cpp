#include "corvane/platform/denormals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <future>
#include <thread>

namespace corvane::platform {
namespace {

float Multiply(volatile float a, volatile float b) { return a * b; }

TEST(DenormalGuard, FlushesDenormalsWhileItLivesAndRestoresAfter) {
  ASSERT_FALSE(AreDenormalsFlushed());
  const float smallest = FLT_MIN;  // the smallest normal float
  EXPECT_GT(Multiply(smallest, 0.5f), 0.0f);
  {
    DenormalGuard guard;
    EXPECT_TRUE(AreDenormalsFlushed());
    EXPECT_EQ(Multiply(smallest, 0.5f), 0.0f);  // a denormal result is flushed
    volatile float denormal = 0;
    {
      // Made outside the guard's effect: reinterpret the bits of a denormal.
      const unsigned bits = 0x00200000u;
      float value;
      static_assert(sizeof value == sizeof bits);
      __builtin_memcpy(&value, &bits, sizeof value);
      denormal = value;
    }
    EXPECT_EQ(Multiply(denormal, 2.0f), 0.0f);  // a denormal input reads as zero
    {
      DenormalGuard nested;
      EXPECT_TRUE(AreDenormalsFlushed());
    }
    EXPECT_TRUE(AreDenormalsFlushed());
  }
  EXPECT_FALSE(AreDenormalsFlushed());
  EXPECT_GT(Multiply(smallest, 0.5f), 0.0f);
}

TEST(DenormalGuard, BelongsToTheCallingThread) {
  // A running thread keeps its own modes (a new thread would inherit its creator's).
  std::promise<void> guarded;
  std::promise<bool> otherFlushed;
  std::thread other([&] {
    guarded.get_future().wait();
    otherFlushed.set_value(AreDenormalsFlushed());
  });
  {
    DenormalGuard guard;
    guarded.set_value();
    EXPECT_FALSE(otherFlushed.get_future().get());
  }
  other.join();
}

}  // namespace
}  // namespace corvane::platform
