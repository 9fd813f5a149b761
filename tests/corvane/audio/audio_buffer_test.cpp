/*
 * Checks the planar float buffer that owns channel arrays and the light view that points into
 * them, along with the vectorised add and the min/max scan. A view never owns samples: cutting
 * ranges moves pointers and clips sizes, so writes through a copied or cut view land in the
 * original buffer. Beside the samples travels a silent mask with one bit per channel, which Clear,
 * AddFrom, CopyFrom and the range functions each update by their own rule. AddFrom relies on that
 * mask to skip work, so a bit set for a channel that holds sound would lose that sound.
 */
#include "corvane/audio/audio_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace corvane::audio {
namespace {

// All 64 bits set, including those of channels a view doesn't have. Tests of silence therefore
// have to look only at the bits of the channels present.
constexpr std::uint64_t kAll = AudioBufferView::kAllSilent;

// A buffer whose sample k of channel c is 1 + c * 1000 + k, so every cell is non-zero and unique.
AudioBuffer Numbered(std::uint64_t channels, std::uint64_t frames) {
  AudioBuffer buffer(channels, frames);
  for (std::uint64_t c = 0; c < channels; ++c) {
    for (std::uint64_t k = 0; k < frames; ++k) buffer.GetChannel(c)[k] = 1.0f + c * 1000.0f + k;
  }
  return buffer;
}

TEST(AudioBuffer, AllocatesZerosAndMovesItsArrays) {
  AudioBuffer empty;
  EXPECT_EQ(empty.GetNumChannels(), 0u);
  EXPECT_EQ(empty.GetNumFrames(), 0u);

  AudioBuffer buffer = Numbered(3, 5);
  // The buffer held 3 × 5 non-zero samples before, so any memory reused without clearing would
  // show up as a non-zero value.
  buffer.Allocate(2, 4);
  ASSERT_EQ(buffer.GetNumChannels(), 2u);
  ASSERT_EQ(buffer.GetNumFrames(), 4u);
  for (std::uint64_t c = 0; c < 2; ++c) {
    for (std::uint64_t k = 0; k < 4; ++k) EXPECT_EQ(buffer.GetChannel(c)[k], 0.0f);
  }

  buffer.GetChannel(1)[3] = 7.0f;
  // The address is kept to tell a transfer of ownership from a copy with equal contents. Pointers
  // and views taken before a move stay usable only through the new owner's lifetime.
  const float* array = buffer.GetChannel(1);
  AudioBuffer target;
  target.MoveAssign(buffer);
  EXPECT_EQ(target.GetNumChannels(), 2u);
  EXPECT_EQ(target.GetNumFrames(), 4u);
  EXPECT_EQ(target.GetChannel(1), array);  // the array itself moved, not a copy
  EXPECT_EQ(target.GetChannel(1)[3], 7.0f);

  target.MoveAssign(target);  // taking from itself keeps everything
  EXPECT_EQ(target.GetChannel(1), array);
  EXPECT_EQ(target.GetNumFrames(), 4u);

  AudioBuffer moved(std::move(target));
  EXPECT_EQ(moved.GetChannel(1), array);
  EXPECT_EQ(moved.GetNumChannels(), 2u);
}

TEST(AudioBufferView, ViewsAWholeBufferWithNothingSilent) {
  AudioBuffer buffer = Numbered(3, 7);
  const AudioBufferView view(buffer);
  EXPECT_EQ(view.GetNumChannels(), 3u);
  EXPECT_EQ(view.GetNumFrames(), 7u);
  // A fresh view claims no silence, whatever the samples are, since nothing has looked at them.
  // Zero bits are the cautious choice: they cost work but lose no sound.
  EXPECT_EQ(view.GetSilentMask(), 0u);
  for (std::uint64_t c = 0; c < 3; ++c) EXPECT_EQ(view.GetChannel(c), buffer.GetChannel(c));
}

// Every silent-mask rule, one case each: the view starts with `before` over a 2-channel 8-frame
// buffer, one operation runs, and the mask must be `after`.
TEST(AudioBufferView, SilentMaskRules) {
  enum class Op { kClear, kAdd, kCopy, kChannelRange, kFrameRange };
  // One row of the rule table. Fields an operation doesn't use stay 0, and samplesChanged tells
  // whether the two-channel buffer under the view must differ from its starting content.
  struct Case {
    const char* name;
    Op op;
    std::uint64_t before;
    std::uint64_t a, b;            // Clear/ranges: first and count
    std::uint64_t sourceMask;      // AddFrom/CopyFrom: the source's mask
    std::uint64_t sourceChannels;  // AddFrom: channels of the source
    std::uint64_t after;
    bool samplesChanged;
  };
  // Clear sets the mask only when it starts at frame 0 and reaches the end; a partial clear can't
  // prove silence and leaves the bits alone. Adding keeps a channel silent only if both sides
  // were: 0x3 & 0x1 = 0x1. A source mask of 0x5 over three channels leaves channel 1 audible, as
  // silence would need 0x7. Cutting channel 1 out of mask 0x2 moves its bit down to 0x1.
  const Case cases[] = {
      {"full clear sets all 64 bits", Op::kClear, 0, 0, 8, 0, 0, kAll, true},
      {"clear with a count past the end is full", Op::kClear, 0x2, 0, 100, 0, 0, kAll, true},
      {"clear of a smaller range keeps the mask", Op::kClear, 0x2, 0, 7, 0, 0, 0x2, true},
      {"clear from frame 1 to the end keeps the mask", Op::kClear, 0x1, 1, 100, 0, 0, 0x1, true},
      {"clear from past the end clears nothing", Op::kClear, 0x1, 9, 4, 0, 0, 0x1, false},
      {"clear of nothing from 0 keeps the mask", Op::kClear, 0x0, 0, 0, 0, 0, 0x0, false},
      {"add from an all-silent source changes nothing", Op::kAdd, 0x2, 0, 0, 0x3, 2, 0x2, false},
      {"add from a fully cleared source changes nothing", Op::kAdd, 0x0, 0, 0, kAll, 2, 0x0, false},
      {"add ANDs the masks", Op::kAdd, 0x3, 0, 0, 0x1, 2, 0x1, true},
      {"add from an audible source clears every bit", Op::kAdd, kAll, 0, 0, 0x0, 2, 0x0, true},
      {"add tests only the source's own channels", Op::kAdd, 0x0, 0, 0, 0x5, 3, 0x0, true},
      {"copy takes the source's mask", Op::kCopy, 0x1, 0, 0, 0x2, 2, 0x2, true},
      {"channel range shifts the bits down", Op::kChannelRange, 0x2, 1, 1, 0, 0, 0x1, false},
      {"channel range keeps only its channels' bits", Op::kChannelRange, kAll, 0, 1, 0, 0, 0x1,
       false},
      {"channel range past the end has no bits", Op::kChannelRange, kAll, 5, 1, 0, 0, 0x0, false},
      {"frame range keeps the mask", Op::kFrameRange, 0x2, 3, 2, 0, 0, 0x2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioBuffer buffer = Numbered(2, 8);
    AudioBuffer sourceBuffer = Numbered(3, 8);
    // Both buffers start with the same numbers in channels 0 and 1, so without this change a copy
    // would leave the target looking untouched.
    sourceBuffer.GetChannel(0)[0] = -1.0f;  // so that a copy shows too
    AudioBufferView view(buffer);
    view.SetSilentMask(c.before);
    AudioBufferView source(sourceBuffer);
    source = AudioBufferView::ChannelRange(source, 0, c.sourceChannels);
    // The mask has to be set after the channel range is cut, because ChannelRange works out a mask
    // of its own and would shift or drop these bits.
    source.SetSilentMask(c.sourceMask);
    // Copying a view copies pointers and mask, not samples, so the operation below still writes
    // into buffer, where the comparison looks for changes.
    AudioBufferView result = view;
    switch (c.op) {
      case Op::kClear:
        result.Clear(c.a, c.b);
        break;
      case Op::kAdd:
        result.AddFrom(source);
        break;
      case Op::kCopy:
        result.CopyFrom(source);
        break;
      case Op::kChannelRange:
        result = AudioBufferView::ChannelRange(view, c.a, c.b);
        break;
      case Op::kFrameRange:
        result = AudioBufferView::FrameRange(view, c.a, c.b);
        break;
    }
    EXPECT_EQ(result.GetSilentMask(), c.after);
    // A freshly numbered buffer stands for the state before the operation. The byte comparison
    // covers whole channels, so writes outside the intended range count as well.
    const AudioBuffer original = Numbered(2, 8);
    bool changed = false;
    for (int ch = 0; ch < 2; ++ch) {
      changed |=
          std::memcmp(buffer.GetChannel(ch), original.GetChannel(ch), 8 * sizeof(float)) != 0;
    }
    EXPECT_EQ(changed, c.samplesChanged);
  }
}

TEST(AudioBufferView, AddFromReturnsEarlyExactlyWhenEverySourceChannelIsSilent) {
  // Every channel count 0 ... 64: with all of the source's channels silent nothing is added; with
  // one of them audible the destination receives the source.
  std::vector<float> one(1, 1.0f);
  // All 64 source channels point at the same single sample of 1. This is fine for a source, which
  // is only read, but the targets need storage of their own.
  std::vector<float*> pointers(64, one.data());
  for (std::uint64_t channels = 0; channels <= 64; ++channels) {
    SCOPED_TRACE(channels);
    // Builds a mask with one bit for each channel: 3 channels give 0b111. Shifting a 64-bit value
    // by 64 is undefined in C++, so the full width needs its own case.
    const std::uint64_t low = channels == 64 ? kAll : (std::uint64_t{1} << channels) - 1;
    std::vector<std::vector<float>> dst(64, std::vector<float>(1, 0.0f));
    std::vector<float*> dstPointers;
    for (auto& d : dst) dstPointers.push_back(d.data());
    AudioBufferView target(dstPointers.data(), channels, 1, 0x5);
    target.AddFrom(AudioBufferView(pointers.data(), channels, 1, low));
    // The 0x5 the target started with must survive, as a skipped add may not touch the mask
    // either.
    EXPECT_EQ(target.GetSilentMask(), 0x5u);
    for (std::uint64_t c = 0; c < channels; ++c) EXPECT_EQ(dst[c][0], 0.0f);
    // Without channels there is no bit to turn audible, and the shift by channels - 1 below would
    // be out of range.
    if (channels == 0) continue;
    // Makes just the highest channel audible. For 3 channels that is 0b111 without 0b100, so
    // 0b011, and the target's mask becomes 0x5 & 0x3 = 0x1.
    const std::uint64_t oneAudible = low & ~(std::uint64_t{1} << (channels - 1));
    target.AddFrom(AudioBufferView(pointers.data(), channels, 1, oneAudible));
    EXPECT_EQ(target.GetSilentMask(), 0x5u & oneAudible);
    // Channels whose silent bit is set receive their samples too: the skip is all or nothing, and
    // one audible channel makes AddFrom add every channel.
    for (std::uint64_t c = 0; c < channels; ++c) EXPECT_EQ(dst[c][0], 1.0f);
  }
}

TEST(AudioBufferView, ClearZeroesTheRangeClippedToTheView) {
  // The zeroed frames are given as a half-open range, so equal ends mean that nothing is cleared.
  struct Case {
    std::uint64_t first, count;
    std::uint64_t zeroFrom, zeroTo;
  };
  // The last row guards against overflow: 3 plus the largest 64-bit value wraps round to 2, so an
  // end computed by plain addition would lie before the start. The count has to be clipped to the
  // 7 frames that remain.
  const Case cases[] = {{0, 10, 0, 10},
                        {2, 3, 2, 5},
                        {7, 100, 7, 10},
                        {10, 5, 10, 10},
                        {50, 5, 10, 10},
                        {0, 0, 0, 0},
                        {3, ~std::uint64_t{0}, 3, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    AudioBuffer buffer = Numbered(2, 10);
    AudioBufferView view(buffer);
    view.Clear(c.first, c.count);
    for (std::uint64_t ch = 0; ch < 2; ++ch) {
      for (std::uint64_t k = 0; k < 10; ++k) {
        const bool zero = k >= c.zeroFrom && k < c.zeroTo;
        EXPECT_EQ(buffer.GetChannel(ch)[k], zero ? 0.0f : 1.0f + ch * 1000.0f + k)
            << ch << "," << k;
      }
    }
  }
}

TEST(AudioBufferView, EmptyViewBecomesSilentWhenClearedFromZero) {
  AudioBuffer buffer(2, 0);
  AudioBufferView view(buffer);
  // With no frames, a clear from 0 covers the whole view and so counts as a full one, which sets
  // every bit although no sample is written.
  view.Clear(0, 5);
  EXPECT_EQ(view.GetSilentMask(), kAll);
}

TEST(AudioBufferView, FrameRangeAndChannelRangePointIntoTheSource) {
  AudioBuffer buffer = Numbered(4, 10);
  const AudioBufferView view(buffer);

  const AudioBufferView frames = AudioBufferView::FrameRange(view, 3, 4);
  EXPECT_EQ(frames.GetNumChannels(), 4u);
  EXPECT_EQ(frames.GetNumFrames(), 4u);
  EXPECT_EQ(frames.GetChannel(2), buffer.GetChannel(2) + 3);
  // Only frames 8 and 9 exist, so the requested 5 shrink to 2. Clipping replaces an error, and
  // callers have to read the resulting size.
  EXPECT_EQ(AudioBufferView::FrameRange(view, 8, 5).GetNumFrames(), 2u);
  EXPECT_EQ(AudioBufferView::FrameRange(view, 10, 5).GetNumFrames(), 0u);
  // A first frame past the end is kept at the end rather than pointing beyond it.
  const AudioBufferView past = AudioBufferView::FrameRange(view, 12, 5);
  EXPECT_EQ(past.GetNumFrames(), 0u);
  // C++ allows a pointer just past the last element but none further, so frame 12 is pulled back
  // to 10.
  EXPECT_EQ(past.GetChannel(0), buffer.GetChannel(0) + 10);

  const AudioBufferView channels = AudioBufferView::ChannelRange(view, 1, 2);
  EXPECT_EQ(channels.GetNumChannels(), 2u);
  EXPECT_EQ(channels.GetNumFrames(), 10u);
  EXPECT_EQ(channels.GetChannel(0), buffer.GetChannel(1));
  EXPECT_EQ(channels.GetChannel(1), buffer.GetChannel(2));
  // Channel 3 is the last of four, so one channel remains; a first channel past the end leaves
  // none.
  EXPECT_EQ(AudioBufferView::ChannelRange(view, 3, 5).GetNumChannels(), 1u);
  EXPECT_EQ(AudioBufferView::ChannelRange(view, 6, 5).GetNumChannels(), 0u);

  // A range of a range.
  const AudioBufferView both = AudioBufferView::FrameRange(channels, 9, 1);
  // Ranges add up: channel 1 of the cut view is channel 2 of the buffer, and frame 0 is frame 9,
  // which holds 1 + 2000 + 9 = 2010.
  EXPECT_EQ(both.GetChannel(1)[0], 1.0f + 2000.0f + 9.0f);
}

TEST(AudioBufferView, CopyFromCopiesTheTargetsShapeAndAllowsOverlap) {
  AudioBuffer source = Numbered(3, 10);
  AudioBuffer target(2, 4);
  AudioBufferView view(target);
  // The source offers 3 channels of 8 frames, but only the target's 2 × 4 are copied. Its frame 0
  // is the buffer's frame 2, so channel 1 begins with 1 + 1000 + 2 = 1003. The source must be at
  // least as large as the target in this use.
  view.CopyFrom(AudioBufferView::FrameRange(AudioBufferView(source), 2, 8));
  for (std::uint64_t c = 0; c < 2; ++c) {
    for (std::uint64_t k = 0; k < 4; ++k)
      EXPECT_EQ(target.GetChannel(c)[k], 1.0f + c * 1000.0f + 2 + k);
  }

  // Shifting a buffer's content by one frame within itself.
  AudioBuffer shifted = Numbered(1, 6);
  const AudioBufferView whole(shifted);
  // Source and target overlap with the target one frame ahead. A simple front-to-back loop would
  // spread the first 1 over the whole buffer, so the copy has to behave like memmove.
  AudioBufferView::FrameRange(whole, 1, 5).CopyFrom(whole);
  const float expected[] = {1, 1, 2, 3, 4, 5};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(shifted.GetChannel(0)[k], expected[k]);
}

// The vectorised addition gives exactly what a plain loop gives, at every length around the
// 16- and 4-float groups and at every alignment of the two ranges.
TEST(AudioBufferView, AddFromEqualsAScalarLoop) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (std::uint64_t length : {0, 1, 3, 4, 5, 15, 16, 17, 31, 33, 1000}) {
    for (std::uint64_t offset : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << length << " at " << offset);
      // The 8 extra floats leave room for the source offset and act as a guard: all of a is
      // compared at the end, so a write past length is caught.
      std::vector<float> a(length + 8), b(length + 8);
      for (auto& v : a) v = value(random);
      for (auto& v : b) v = value(random);
      std::vector<float> expected = a;
      for (std::uint64_t k = 0; k < length; ++k) expected[k] += b[k + offset];
      float* dst = a.data();
      float* src = b.data() + offset;
      // A view takes an array of channel pointers, so for one channel the address of a single
      // pointer is enough. That pointer variable has to stay alive while the view is used. No mask
      // is given, so the source counts as audible and the add really runs.
      AudioBufferView target(&dst, 1, length);
      target.AddFrom(AudioBufferView(&src, 1, length));
      EXPECT_EQ(0, std::memcmp(a.data(), expected.data(), a.size() * sizeof(float)));
    }
  }
}

// Adding a range into itself or into a range shifted against it: the groups of four read all
// their source values before writing, the remainder goes one float at a time.
TEST(AudioBufferView, AddFromOverlappingRanges) {
  for (std::uint64_t length : {1, 3, 4, 15, 16, 17, 1000}) {
    SCOPED_TRACE(length);
    std::vector<float> data(length);
    for (std::uint64_t k = 0; k < length; ++k) data[k] = static_cast<float>(k) * 0.5f - 3.0f;
    std::vector<float> expected = data;
    // Source and target are the same memory, so each value must be doubled exactly once, whichever
    // group size handles it.
    for (auto& v : expected) v += v;
    float* p = data.data();
    AudioBufferView view(&p, 1, length);
    view.AddFrom(view);
    EXPECT_EQ(data, expected);
  }
  // Destination one float ahead of the source, inside one array.
  std::vector<float> data(21);
  for (int k = 0; k < 21; ++k) data[k] = static_cast<float>(k + 1);
  std::vector<float> expected = data;
  const std::uint64_t length = 20;
  // 20 floats divide into five groups of four, so the target range covers places 1 to 20 of the
  // 21.
  const std::uint64_t groups = length / 4 * 4;
  // Mirrors the vector code: four sources are read before any of the four sums is stored. The
  // first group turns 2, 3, 4, 5 into 3, 5, 7, 9. The second then reads the 9 just written, so
  // place 5 becomes 6 + 9 = 15. A plain loop would differ already at place 2, with 3 + 3 = 6, so
  // changing the load and store order changes results for overlapping ranges.
  for (std::uint64_t g = 0; g < groups; g += 4) {
    float s[4];
    for (int k = 0; k < 4; ++k) s[k] = expected[g + k];
    for (int k = 0; k < 4; ++k) expected[1 + g + k] += s[k];
  }
  for (std::uint64_t k = groups; k < length; ++k) expected[1 + k] += expected[k];
  float* dst = data.data() + 1;
  float* src = data.data();
  AudioBufferView(&dst, 1, length).AddFrom(AudioBufferView(&src, 1, length));
  EXPECT_EQ(data, expected);
}

TEST(FindMinMax, SmallestAndLargestValue) {
  const float values[] = {3.0f, -1.0f, 7.0f, 2.0f};
  EXPECT_EQ(FindMinMax(values, 0, 4), std::make_pair(-1.0f, 7.0f));
  EXPECT_EQ(FindMinMax(values, 1, 1), std::make_pair(-1.0f, -1.0f));
  // The second argument is the first index and the third a count, not an end: 2, 2 scans 7 and 2.
  EXPECT_EQ(FindMinMax(values, 2, 2), std::make_pair(2.0f, 7.0f));
  // Decreasing values only ever move the minimum, increasing ones the maximum.
  const float down[] = {5.0f, 4.0f, 3.0f};
  // Both results start from the first value, so 5 must survive as the maximum though no later
  // value exceeds it.
  EXPECT_EQ(FindMinMax(down, 0, 3), std::make_pair(3.0f, 5.0f));
}

TEST(FindMinMax, NaNAfterTheFirstValueChangesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {1.0f, nan, -2.0f, nan, 4.0f};
  // Comparisons with NaN are false, so neither bound moves at places 1 and 3. The scan goes from
  // (1, 1) to (-2, 1) and ends at (-2, 4). The first value seeds both bounds, which is why the
  // rule covers only later NaNs.
  EXPECT_EQ(FindMinMax(values, 0, 5), std::make_pair(-2.0f, 4.0f));
}

TEST(FindMinMax, ZeroCountReadsNothing) {
  // No value exists to read: a null array with a count of 0 must not be touched.
  EXPECT_EQ(FindMinMax(nullptr, 0, 0), std::make_pair(0.0f, 0.0f));
  const std::vector<float> one(1, 5.0f);
  // The start lies one past the only element, yet nothing is read: the result is the fixed pair of
  // zeros, not the 5. Callers can't tell an empty range from a silent one by the result alone.
  EXPECT_EQ(FindMinMax(one.data(), 1, 0), std::make_pair(0.0f, 0.0f));
}

}  // namespace
}  // namespace corvane::audio
