// Two minutes of 64-frame blocks on a real audio thread while a real message thread floods the
// sampler controller with pad commands (more than the ring holds between two blocks, so the
// producer grows it), replaces tempo maps and switches keyboard mode, hold and polyphony, and
// drains the reports as the 40 ms timer does: the audio thread allocates, frees and locks nothing
// but the chunk caches' locks.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/metronome_controller.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/log/realtime_log.h"
#include "corvane/musical_theory/time_signature.h"
#include "support/audio_files.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::quillfin::engine {
namespace {

using audio::StandardSampleDefinition;
using Audio = SamplerController::Audio;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kBlocks = static_cast<int>(120 * kRate / kBlock);

std::unique_ptr<audio::AudioCacheSample> Sample(const std::shared_ptr<audio::AudioCache>& cache,
                                                int slot, double start, double end) {
  auto sample = std::make_unique<audio::AudioCacheSample>(cache, GetExtendedSampleDefinition());
  sample->id = slot;
  sample->values[StandardSampleDefinition::START_POSITION] = start;
  sample->values[StandardSampleDefinition::END_POSITION] = end;
  sample->values[StandardSampleDefinition::PITCH_SHIFTING_METHOD] = slot % 2 == 0 ? 0.0 : 1.0;
  sample->values[StandardSampleDefinition::PITCH_SEMITONE_OFFSET] = slot % 3;
  sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
  sample->outputChannels = {2 * (slot % 17), 2};
  UpdateTriggerRange(*sample, -1);
  if (slot == SamplerController::kSongSlot) {
    sample->nominalNote = sample->lowNote = sample->highNote = SamplerController::kSongNote;
  }
  return sample;
}

// The MIDI of block b.
void BlockMidi(int block, juce::MidiBuffer& midi) {
  midi.clear();
  auto add = [&midi](int status, int note, int velocity, int offset) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(status),
                                  static_cast<std::uint8_t>(note),
                                  static_cast<std::uint8_t>(velocity)};
    midi.addEvent(bytes, 3, offset);
  };
  if (block == 100) {
    for (int i = 0; i < 1000; ++i) add(0x90, 36 + i % 32, 1 + i % 127, i % kBlock);
  } else if (block == 200) {
    for (int i = 0; i < 1000; ++i) add(0x80, 36 + i % 32, 64, i % kBlock);
  } else if (block > 300 && block < 300 + 32 * 8 * 10 && block % 10 == 0) {
    const int strike = (block - 300) / 10;  // 32 pads × 8 strikes, one every 10 blocks
    add(0x90, 36 + strike % 32, 100, (strike * 7) % kBlock);
    add(0x80, 36 + (strike + 5) % 32, 0, (strike * 11) % kBlock);
  } else if (block % 97 == 0) {
    add(0x90, 36 + block % 40, 90, block % kBlock);
    add(0xB0, 64, 127, 0);  // a controller: ignored
    add(0x99, 40, 0, 3);    // a note-on at velocity 0: a note-off
  }
}

struct Counter : SamplerController::Main::Receiver {
  void ReportPlayingSlice(int, double) override { ++slices; }
  void PlaceSliceOnEmptyPad(int, double, bool) override { ++emptyPads; }
  void SetLastMidiNote(unsigned, bool) override { ++notes; }
  int slices = 0;
  int emptyPads = 0;
  int notes = 0;
};

TEST(SamplerControllerRealtime, TwoMinutesOfBlocksUnderCommandFloodsAllocateFreeAndLockNothing) {
  // Made in the test, so that the binary needs no file decoder.
  auto noise = corvane::test::MakeNoiseCache(4 * 48000, kRate, 7);
  auto click = corvane::test::MakeNoiseCache(960, kRate, 9);
  MidiDistributor distributor;
  distributor.SetMapping(MidiDistributor::GenericKeyboard());
  MetronomeController metronome({click, click});
  auto controller = std::make_unique<SamplerController>(17, distributor, &metronome);
  Audio& audio = controller->GetAudio();
  Counter reports;
  controller->GetMain().SetReceiver(&reports);
  for (int slot = 0; slot < 32; ++slot) {
    audio.AddSample(controller->KeepAlive(Sample(noise, slot, 0.1 * slot, 0.1 * slot + 0.6)), slot);
  }
  audio.AddSample(controller->KeepAlive(Sample(noise, SamplerController::kSongSlot, 0.0, 4.0)),
                  SamplerController::kSongSlot);
  controller->PrepareToPlay(kBlock, kRate);
  metronome.GetAudio().Prepare(kBlock, kRate);
  audio.SetMetronomeSlot(SamplerController::kSongSlot);

  // The chunk locks a read of the whole cache takes: the only locks allowed.
  std::vector<const void*> chunkMutexes;
  for (const auto& cache : {noise, click}) {
    for (const void* mutex : corvane::test::ChunkMutexes(cache->GetAudioChunkCache()))
      chunkMutexes.push_back(mutex);
  }

  std::atomic<int> blocksDone{0};
  std::atomic<bool> finished{false};
  corvane::test::RealtimeCounts counts;
  std::thread audioThread([&] {
    juce::MidiBuffer midi;
    midi.ensureSize(1 << 16);
    audio::AudioBuffer output(34, kBlock);
    const audio::AudioBufferView view(output);
    corvane::test::RealtimeScope scope(chunkMutexes);
    for (int block = 0; block < kBlocks; ++block) {
      BlockMidi(block, midi);
      distributor.SetCurrentBuffer(&midi);
      controller->GetNextAudioBlock(view);
      metronome.GetAudio().Process(view);
      distributor.Distribute();
      distributor.SetCurrentBuffer(nullptr);
      blocksDone.store(block + 1);
      // Leave the message thread room to keep up now and then, as a real host's pacing does.
      if (block % 64 == 0) std::this_thread::yield();
    }
    counts = scope.Counted();
    finished.store(true);
  });

  // The message thread: floods, switches, tempo maps and the timer's drain.
  int round = 0;
  std::uint64_t grownTo = 0;
  while (!finished.load()) {
    const int seen = blocksDone.load();
    if (round % 50 == 0) {
      // Over 1,024 commands between two blocks.
      for (int i = 0; i < 1500; ++i) {
        if (i % 2 == 0)
          audio.Push(&Audio::PadOn, &audio, i % 33, 0.8f);
        else
          audio.Push(&Audio::PadOff, &audio, (i + 7) % 33, 0.5f,
                     i % 3 == 0 ? Audio::StopType::IMMEDIATE : Audio::StopType::FADE_OUT);
      }
      grownTo = std::max(grownTo, audio.GetQueue().GetCapacity());
    }
    switch (round % 7) {
      case 0:
        audio.Push(&Audio::SetTempoMap, &audio,
                   std::shared_ptr<const musical_theory::TempoMap>(
                       controller->KeepAlive(std::make_unique<musical_theory::TempoMap>(
                           90.0 + round % 60, 0.25, musical_theory::TimeSignature{4, 4}))));
        break;
      case 1:
        audio.Push(&Audio::SetKeyboardModeIndex, &audio, round % 3 == 0 ? 5 : -1);
        break;
      case 2:
        audio.Push(&Audio::SetMomentary, &audio, round % 2 == 0);
        break;
      case 3:
        audio.Push(&Audio::SetPolyphonicMode, &audio, round % 4 != 0);
        break;
      case 4:
        audio.Push(&Audio::PadOn, &audio, SamplerController::kSongSlot, 1.0f);
        audio.Push(&Audio::Seek, &audio, 0.25 * (round % 12), false);
        break;
      case 5:
        audio.Push(static_cast<void (Audio::*)(int, ExtendedSampleDefinition::Parameter, double)>(
                       &Audio::SetSampleParameter),
                   &audio, round % 32, ExtendedSampleDefinition::GAIN_LEVEL, -3.0 * (round % 8));
        break;
      default:
        audio.Push(&Audio::SetGlideDuration, &audio, 0.01 * (round % 5));
        break;
    }
    // The timer: every 40 ms of audio.
    controller->GetMain().Flush();
    controller->ReleaseUnusedKeepAlives();
    metronome.GetMain().Flush();
    log::DrainRealtimeLog();
    ++round;
    while (blocksDone.load() < seen + 30 && !finished.load()) std::this_thread::yield();
  }
  audioThread.join();
  controller->GetMain().Flush();
  log::DrainRealtimeLog();

  EXPECT_GT(round, 100);
  EXPECT_GT(reports.slices, 1000);
  EXPECT_GT(reports.notes, 100);
  EXPECT_GT(grownTo, 1024u);
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(counts));
  EXPECT_GT(counts.allowedLocks, 0u);
}

}  // namespace
}  // namespace corvane::quillfin::engine
