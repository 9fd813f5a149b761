// The source song's connection on a real audio thread: every block the host changes its tempo
// and play state and automates every parameter the song handles on the audio thread (detune, key,
// BPM, play, glide duration and mode), while a real message thread edits the song's key and BPM
// and runs the timer. The audio thread allocates, frees and locks nothing but the chunk caches'
// locks, and never waits.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/engine/transport/song_connection_fixture.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::quillfin::engine::test {
namespace {

namespace id = parameter_id;

class SourceSongRealtime : public SongConnectionTest {};

TEST_F(SourceSongRealtime, HostChangesEveryBlockAllocateFreeAndLockNothing) {
  auto noise = corvane::test::MakeNoiseCache(4 * 48000, kRate, 7);
  Prepare(audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE, 120.0);
  LayPadSlice(0, 2.0, 0.75);
  LayPadSlice(1, -5.0, 1.25);
  LoadSongAudio(noise);
  Connect();
  controller->PrepareToPlay(256, kRate);
  metronome.GetAudio().Prepare(256, kRate);

  const std::vector<const void*> chunkMutexes =
      corvane::test::ChunkMutexes(noise->GetAudioChunkCache());

  constexpr int kBlocks = 4000;
  std::atomic<int> blocksDone{0};
  corvane::test::RealtimeCounts counts;
  // The host's side of each parameter, found before the audio thread starts.
  corvane::test::ScriptedHostParameter& detune = HostParameter(id::kSourceSongDetune);
  corvane::test::ScriptedHostParameter& key = HostParameter(id::kSourceSongKeySemitoneOffset);
  corvane::test::ScriptedHostParameter& bpm = HostParameter(id::kSourceSongBpm);
  corvane::test::ScriptedHostParameter& play = HostParameter(id::kPlaySourceSong);
  corvane::test::ScriptedHostParameter& glideDuration = HostParameter(id::kGlideDuration);
  corvane::test::ScriptedHostParameter& glideMode = HostParameter(id::kGlideMode);
  std::thread audioThread([&] {
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    audio::AudioBuffer output(2 * kBuses, 256);
    const audio::AudioBufferView view(output);
    corvane::test::ScriptedPlayHead playHead;
    corvane::test::RealtimeScope scope(chunkMutexes);
    for (int block = 0; block < kBlocks; ++block) {
      const float phase = static_cast<float>(block % 10) / 10.0f;
      playHead.bpm = 100.0 + block % 3;
      playHead.playing = block % 2 == 0;
      detune.Automate(phase * 100.0f - 50.0f);
      key.Automate(static_cast<float>(block % 7));
      bpm.Automate(phase);
      play.Automate(block % 4 < 2 ? 1.0f : 0.0f);
      glideDuration.Automate(phase);
      glideMode.Automate(static_cast<float>(block % 2));
      transport.ProcessBlock(playHead);
      playHead.Advance(256);
      adapter->GetAudioQueue().Flush();
      distributor.SetCurrentBuffer(&midi);
      controller->GetNextAudioBlock(view);
      metronome.GetAudio().Process(view);
      distributor.Distribute();
      distributor.SetCurrentBuffer(nullptr);
      blocksDone.store(block + 1);
      if (block % 16 == 0) std::this_thread::yield();
    }
    counts = scope.Counted();
  });

  // The message thread: the user edits key and BPM, and the timer drains every queue.
  for (int round = 0; blocksDone.load() < kBlocks; ++round) {
    if (round % 2 == 0) {
      SetData("project.sourceSong.KeySemitoneOffset", std::to_string(round % 13 - 6));
    } else {
      SetData("project.sourceSong.BPM", std::to_string(90 + round % 60));
    }
    transport.GetMain().OnTimer();
    adapter->GetMainQueue().Flush();
    controller->GetMain().Flush();
    controller->ReleaseUnusedKeepAlives();
    metronome.GetMain().Flush();
    std::this_thread::yield();
  }
  audioThread.join();

  EXPECT_TRUE(corvane::test::IsRealtimeSafe(counts));
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
