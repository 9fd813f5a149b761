/*
 * Tests how thread names are shortened, and compares the name, priority and id seen in a worker
 * with those of the test thread, joining first so that the results need no lock.
 */
#include "corvane/platform/thread_control.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace corvane::platform {
namespace {

TEST(ThreadName, ShortenedToWhatTheSystemKeeps) {
  struct Case {
    std::string name;
    std::string kept;
  };
  // The limit is 15 bytes, not characters. "MetadataStore W" fills it; "OperationQueue " would
  // too, but loses its trailing space and keeps 14. In "Worker8 ÄÄÄÄÄ" three two-byte letters end
  // at byte 14, and a fourth would need bytes 15 and 16.
  for (const Case& c :
       {Case{"Decoder Worker", "Decoder Worker"},
        Case{"OperationQueue Worker", "OperationQueue"},  // no trailing space
        Case{"MetadataStore Worker", "MetadataStore W"},
        Case{"Prüfungsqueue Worker", "Prüfungsqueue"}, Case{"Große Öffnungen", "Große Öffnung"},
        Case{"Worker8 ÄÄÄÄÄ", "Worker8 ÄÄÄ"},  // byte 15 would split an "Ä"
        Case{"", ""}}) {
    SCOPED_TRACE(c.name);
    const std::string kept = ShortenThreadName(c.name);
    EXPECT_LE(kept.size(), kMaxThreadNameBytes);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(ThreadName, SetOnTheCallingThreadOnly) {
  std::string inside;
  std::thread worker([&] {
    EXPECT_TRUE(SetCurrentThreadName("OperationQueue Worker"));
    inside = GetCurrentThreadName();
  });
  worker.join();
  EXPECT_EQ(inside, "OperationQueue");
  EXPECT_NE(GetCurrentThreadName(), "OperationQueue");
}

TEST(ThreadPriority, LowestPriorityAppliesToTheCallingThreadOnly) {
  // Turns true only if the worker both sets the priority and then finds it set.
  bool lowered = false;
  std::thread worker(
      [&] { lowered = SetCurrentThreadLowestPriority() && IsCurrentThreadLowestPriority(); });
  worker.join();
  EXPECT_TRUE(lowered);
  EXPECT_FALSE(IsCurrentThreadLowestPriority());
}

TEST(ThreadId, DiffersBetweenThreads) {
  std::int64_t other = 0;
  std::thread worker([&] { other = GetCurrentThreadId(); });
  worker.join();
  EXPECT_GT(GetCurrentThreadId(), 0);
  EXPECT_NE(other, GetCurrentThreadId());
}

}  // namespace
}  // namespace corvane::platform
