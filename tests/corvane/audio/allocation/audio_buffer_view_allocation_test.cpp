// Views are cut, cleared, added and copied on the audio thread: none of that may allocate.
// This binary counts every operator new of the process.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "support/allocation_counter.h"

namespace corvane::audio {
namespace {

TEST(AudioBufferViewAllocation, CuttingClearingAddingAndCopyingAllocateNothing) {
  AudioBuffer a(8, 1024);
  AudioBuffer b(8, 1024);
  for (int c = 0; c < 8; ++c) b.GetChannel(c)[5] = 1.0f;

  // The counter sees allocations at all.
  const long counted = test::AllocationCount();
  std::vector<float> probe(3);
  ASSERT_GT(test::AllocationCount(), counted);

  const long before = test::AllocationCount();
  float sum = 0.0f;
  for (int block = 0; block < 100; ++block) {
    AudioBufferView target(a);
    const AudioBufferView source(b);
    AudioBufferView part = AudioBufferView::FrameRange(target, 100, 512);
    part = AudioBufferView::ChannelRange(part, 2, 4);
    part.Clear(3, 100);
    part.Clear();
    part.AddFrom(AudioBufferView::ChannelRange(source, 1, 6));
    target.CopyFrom(source);
    target.AddFrom(source);
    sum += FindMinMax(a.GetChannel(0), 0, 1024).second;
  }
  EXPECT_EQ(test::AllocationCount() - before, 0);
  EXPECT_EQ(sum, 200.0f);
}

}  // namespace
}  // namespace corvane::audio
