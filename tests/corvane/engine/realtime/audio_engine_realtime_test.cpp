// The whole engine on a real audio thread in the shell's block order while a real message thread
// scrubs forwards, backwards, through the song's start and up to the velocity clamp, switches
// scrubbing on and off every 10 ms, runs every auto-set mode while pads play, drains the timer's
// queues, and swaps in a new engine twenty times under the audio flag: the audio thread never
// waits (held blocks are silent), and allocates, frees and locks nothing but the chunk caches'.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "corvane/engine/audio_engine.h"
#include "corvane/engine/host_transport.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/log/realtime_log.h"
#include "corvane/model/auto_set_mode.h"
#include "corvane/model/model_fixture.h"
#include "corvane/musical_theory/tempo_map.h"
#include "support/audio_files.h"
#include "support/block_driver.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/scripted_parameter_host.h"
#include "support/scripted_play_head.h"

namespace corvane::quillfin::engine {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

class AudioEngineRealtime : public model::test::ModelTest {};

TEST_F(AudioEngineRealtime, ScrubbingSwapsAndAutoSetAllocateFreeAndLockNothingOnTheAudioThread) {
  const auto song = corvane::test::MakeNoiseCache(4 * 48000, kRate, 21);
  const MetronomeController::Sounds clicks{corvane::test::MakeNoiseCache(960, kRate, 22),
                                           corvane::test::MakeNoiseCache(960, kRate, 23)};
  model::SourceSong& songGroup = AddSong();
  songGroup.length.Set(4.0);
  const musical_theory::TempoMap map(120.0, 0.25, musical_theory::TimeSignature(4, 4));
  songGroup.tempoMap.Set(model::SourceSong::SerializeTempoMap(&map));
  for (unsigned pad = 0; pad < 8; ++pad)
    LaySlice(*songGroup.GetSlicePalette()->GetSlicePad(pad), 0.4 * pad, 0.4 * pad + 0.6);

  HostTransport transport(model.GetHost());
  corvane::test::ScriptedParameterHost parameterHost;
  PluginParameterAdapter adapter(
      {corvane::test::MakeParameterDefinition(parameter_id::kPlayMode, 0.0f, 1.0f)}, parameterHost);
  MidiDistributor distributor;
  distributor.SetMapping(MidiDistributor::GenericKeyboard());
  corvane::test::ScriptedPlayHead head;
  corvane::test::BlockDriver driver(distributor, kRate, 34);
  driver.SetHostTransport(&transport, &head);
  driver.flushAudioParameters = [&] { adapter.GetAudioQueue().Flush(); };
  driver.flushMainParameters = [&] { adapter.GetMainQueue().Flush(); };
  driver.Prepare(kBlock);

  // The locks a block may take: the chunk caches' (learned from whole reads).
  std::vector<const void*> allowed;
  for (const auto& cache : {song, clicks.first, clicks.second}) {
    for (const void* mutex : corvane::test::ChunkMutexes(cache->GetAudioChunkCache()))
      allowed.push_back(mutex);
  }
  auto makeEngine = [&] {
    return std::make_unique<AudioEngine>(driver.AudioLockFunction(), 17, song, project,
                                         model.GetFactory(), transport, adapter, distributor,
                                         model.GetHistory(), clicks);
  };
  std::unique_ptr<AudioEngine> engine = makeEngine();
  driver.Install(engine.get());

  std::atomic<bool> finished{false};
  std::atomic<int> blocks{0};
  std::atomic<int> rounds{0};
  struct Counts {
    corvane::test::RealtimeCounts counted;
    std::vector<const void*> mutexes;
    std::vector<std::size_t> perMutex;
  } counts;
  std::thread audioThread([&] {
    corvane::test::RealtimeScope scope;
    for (int block = 0; block < 6000; ++block) {
      juce::MidiBuffer& midi = driver.Midi();
      midi.clear();
      if (block % 8 == 0) {
        const std::uint8_t on[] = {0x90, static_cast<std::uint8_t>(36 + block / 8 % 8), 100};
        midi.addEvent(on, 3, block % kBlock);
      }
      if (block % 8 == 5) {
        const std::uint8_t off[] = {0x80, static_cast<std::uint8_t>(36 + block / 8 % 8), 0};
        midi.addEvent(off, 3, (block * 7) % kBlock);
      }
      driver.ProcessBlock(kBlock);
      head.Advance(kBlock);
      blocks.store(block + 1);
      // Paced by the message thread, as a host's real-time clock paces it (not a lock).
      while (rounds.load() * 2 < block) std::this_thread::yield();
    }
    counts.counted = scope.Counted();
    counts.mutexes = scope.Mutexes();
    for (const void* mutex : counts.mutexes) counts.perMutex.push_back(scope.LocksOf(mutex));
    finished.store(true);
  });

  // Drag targets: forwards, a far jump (the clamp), backwards through 0, and back.
  const double targets[] = {1.0, 1.02, 1.04, 1.06, 300.0, 2.0, 0.3, 0.1, -0.1, -0.3, -200.0, 1.5};
  int round = 0, swaps = 0, modes = 0;
  while (!finished.load()) {
    const int seen = blocks.load();
    songGroup.isScrubbing.Set(round % 2 == 0, &client);  // every 10 ms of audio (2 blocks)
    songGroup.playheadPosition.Set(targets[round % 12], &client);
    if (round % 4 == 3) driver.Timer();
    if (round % 40 == 20) {
      engine->GetAutoSetController()->AutoSetSlices(static_cast<model::AutoSetMode>(modes++ % 5));
    }
    if (round % 100 == 99 && swaps < 20) {
      std::unique_ptr<AudioEngine> next = makeEngine();
      driver.Install(next.get());
      engine.swap(next);
      next.reset();  // the old engine, out of the audio path
      ++swaps;
    }
    log::DrainRealtimeLog();
    rounds.store(++round);
    while (blocks.load() < seen + 2 && !finished.load()) std::this_thread::yield();
  }
  audioThread.join();
  driver.Install(nullptr);
  engine.reset();
  log::DrainRealtimeLog();

  EXPECT_EQ(swaps, 20);
  EXPECT_GE(modes, 5);
  // Told apart only now that every engine's resampler lock is known.
  for (std::size_t i = 0; i < counts.mutexes.size(); ++i) {
    if (std::find(allowed.begin(), allowed.end(), counts.mutexes[i]) != allowed.end())
      counts.counted.allowedLocks += counts.perMutex[i];
  }
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(counts.counted));
  EXPECT_GT(counts.counted.locks, 0u);
}

}  // namespace
}  // namespace corvane::quillfin::engine
