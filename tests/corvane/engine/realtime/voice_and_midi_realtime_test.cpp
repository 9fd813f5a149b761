// The pads' voice and the MIDI distributor on the audio thread: no allocation, free or lock but
// the sample's chunk locks.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <memory>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/log/realtime_log.h"
#include "support/audio_files.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::quillfin::engine {
namespace {

using audio::AudioBuffer;
using audio::AudioBufferView;
using Def = ExtendedSampleDefinition;

// Wraps a fresh noise cache in a sample whose end position is the cache's whole duration, so a
// voice can play all of it.
std::shared_ptr<audio::AudioCacheSample> NoiseSample(std::uint64_t frames, double rate) {
  auto cache = corvane::test::MakeNoiseCache(frames, rate);
  auto sample = std::make_shared<audio::AudioCacheSample>(cache, GetExtendedSampleDefinition());
  sample->values[audio::StandardSampleDefinition::END_POSITION] = cache->Duration();
  return sample;
}

// Records each reported change without growing its vector: room for 65,536 pairs is reserved up
// front, and once that is full further reports are dropped, because a reallocation inside a render
// would count against the voice.
struct Reports : audio::Voice::Listener {
  Reports() { values.reserve(1 << 16); }
  void OnParameterChanged(std::int32_t, std::uint32_t index, double value) override {
    if (values.size() < values.capacity()) values.emplace_back(index, value);
  }
  std::vector<std::pair<std::uint32_t, double>> values;
};

TEST(ExtendedVoiceRealtime, RenderSetParameterAndResetAllocateFreeAndLockNothing) {
  const auto sample = NoiseSample(3 * 48000, 48000.0);
  sample->values[Def::GAIN_LEVEL] = -6.0;
  sample->values[Def::FILTER_FREQUENCY] = 400.0;
  const std::vector<const void*> chunkMutexes =
      test::ChunkMutexes(sample->GetAudioCache()->GetAudioChunkCache());
  ASSERT_FALSE(chunkMutexes.empty());
  Reports reports;
  ExtendedVoice voice;
  voice.voiceId = 4;
  voice.listener = &reports;
  voice.Prepare(512, 48000.0);
  AudioBuffer out(2, 512);
  // Opened only after the voice is prepared and the buffer made, so their allocations are not
  // counted.
  test::RealtimeScope scope(chunkMutexes);
  for (int round = 0; round < 3; ++round) {
    voice.Start(sample, 60 + round, 0.9);
    for (int block = 0; block < 200; ++block) {
      // Block lengths jump about within 1 to 512, the prepared size: block 0 has 1 frame, block 1
      // has 132, block 4 has 14.
      AudioBufferView view =
          AudioBufferView::FrameRange(AudioBufferView(out), 0, 1 + (block * 131) % 512);
      if (block % 7 == 0) voice.SetParameter(Def::GAIN_LEVEL, -24.0 + block % 30);
      // Sweeps the cutoff widely between renders: 1070 at block 11, 16910 at block 187, then 800
      // at block 198, where the remainder wraps.
      if (block % 11 == 0) voice.SetParameter(Def::FILTER_FREQUENCY, 80.0 + 90.0 * (block % 190));
      if (block % 13 == 0) voice.SetParameter(audio::StandardSampleDefinition::PLAYBACK_SPEED, 1.1);
      voice.Render(view);
    }
    // Reset is counted too; the test's own pointer keeps the sample alive, so no last reference
    // can go here.
    voice.Reset();
  }
  EXPECT_TRUE(test::IsRealtimeSafe(scope));
  // Without a chunk lock the voice would have read no audio, and the check above would prove
  // little.
  EXPECT_GT(scope.AllowedLocks(), 0u);
  EXPECT_FALSE(reports.values.empty());
  // The scope is still open, so this waits until the counts have been read.
  log::DrainRealtimeLog();
}

// Adds up sizes only, so that listening itself needs no memory.
struct Counter : MidiDistributor::Listener {
  void HandleMidiEvent(const MidiEvent& event) override { bytes += event.size; }
  int bytes = 0;
};

TEST(MidiDistributorRealtime, DistributingABlockOf500EventsWithASysExAllocatesAndLocksNothing) {
  juce::MidiBuffer buffer;
  for (int i = 0; i < 499; ++i) {
    // Notes run from 36 to 67; note 36 falls on multiples of 32, hence with status 0x90, channel
    // 1.
    const std::uint8_t note[] = {static_cast<std::uint8_t>(0x90 | (i % 16)),
                                 static_cast<std::uint8_t>(36 + i % 32), 100};
    buffer.addEvent(note, 3, i);
  }
  std::vector<std::uint8_t> sysex(300, 0x22);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  // Frame 250 puts the long message in among the notes rather than at the end.
  buffer.addEvent(sysex.data(), 300, 250);
  MidiDistributor distributor;
  distributor.SetMapping(MidiDistributor::GenericKeyboard());
  Counter notes, system;
  distributor.AddListener({1, 36}, &notes);
  distributor.AddListener({0, 0x22}, &system);
  distributor.SetCurrentBuffer(&buffer);
  {
    // No mutexes are passed here, unlike in the voice's test.
    test::RealtimeScope scope;
    for (int block = 0; block < 100; ++block) {
      distributor.Distribute();
      // Walks the same events a second way, by pulling them, which must not allocate either.
      auto sequence = distributor.GetEventSequence();
      MidiEvent event;
      while (sequence.Next(event)) {
      }
    }
    EXPECT_TRUE(test::IsRealtimeSafe(scope));
  }
  // Exact: each of the 100 passes delivers the whole 300-byte message once, framing bytes
  // included, and the pulled walk adds nothing.
  EXPECT_EQ(system.bytes, 100 * 300);
  EXPECT_GT(notes.bytes, 0);
}

}  // namespace
}  // namespace corvane::quillfin::engine
