// Pads on the time stretch take starts made ahead from the settings the engine plays them with.
// Through the block driver, with the model bound and the host's parameters, pads are struck
// together in one 64-frame block, struck again after their key, start and speed changed (in the
// model and by the host's automation), in keyboard mode, and struck again and again while the
// preparer's thread is still making their starts: on songs made by sox at the host's rate and at
// 44.1 kHz on a 48 kHz host, the output is bit for bit that of the same session with every start
// and hop computed when due, every strike after the preparer caught up took its start made ahead,
// and the audio thread allocates, frees and locks nothing (but the chunk locks) for it. Also run
// under ThreadSanitizer: the preparer's thread races the rendering thread.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../sampler_controller/message_side_fixture.h"
#include "corvane/platform/denormals.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::quillfin::engine::test {
namespace {

constexpr int kBlock = 64;
constexpr int kPads = 6;

std::shared_ptr<audio::AudioCache> Song(int rate) {
  return corvane::test::LoadWavIntoCache(corvane::test::MakeSoxFile(
      SamplerControllerTest::Dir(), "stretch" + std::to_string(rate) + ".wav",
      "-r " + std::to_string(rate) + " -b 16 -c 2",
      "synth 4 sine 220-660 sine 331 pinknoise tremolo 3 60 vol 0.5"));
}

// One plug-in session: the model's pads on the time stretch, the bound controller, the block
// driver, and the blocks rendered so far with what the audio thread did in them.
class Session : public MessageSideTest {
 public:
  Session(const std::shared_ptr<audio::AudioCache>& cache, bool whenDue) {
    const double keys[kPads] = {3, -5, 7, 0, 12, 2};
    const double speeds[kPads] = {1, 0.7, 1.6, 1.25, 1, 0.5};
    {
      const data::ScopedRecordingPause pause(&model.GetHistory());
      palette.polyphonicMode.Set(true);
      song.pitchShiftingMethod.Set(audio::PitchShiftingMethod::VORN);
    }
    for (int pad = 0; pad < kPads; ++pad) {
      model::Slice& slice = Lay(pad, 0.2 + 0.3 * pad, 1.4 + 0.3 * pad);
      const data::ScopedRecordingPause pause(&model.GetHistory());
      slice.keySemitoneOffset.Set(keys[pad]);
      slice.playbackSpeed.Set(speeds[pad]);
      slice.reverse.Set(pad == 5);  // backwards
    }
    SamplerController::Bindings bindings = MakeBindings();
    bindings.audioCache = cache;
    controller = std::make_unique<SamplerController>(17, distributor, nullptr, bindings);
    driver =
        std::make_unique<corvane::test::BlockDriver>(*controller, distributor, nullptr, kRate, 34);
    driver->Prepare(kBlock);
    driver->flushAudioParameters = [this] { adapter.GetAudioQueue().Flush(); };
    driver->flushMainParameters = [this] { adapter.GetMainQueue().Flush(); };
    if (whenDue) {
      for (const std::unique_ptr<audio::Voice>& voice : sampler().GetVoices())
        static_cast<audio::StandardVoice*>(voice->GetImplementation())
            ->GetPhaseVocoderSource()
            .SetSpreadingHops(false);
    }
    // The chunk locks a read of the whole song takes: the only locks allowed.
    chunkMutexes_ = corvane::test::ChunkMutexes(cache->GetAudioChunkCache());
  }
  void TestBody() override {}
  using MessageSideTest::Automate;
  using MessageSideTest::Connection;
  using MessageSideTest::palette;

  // Renders seconds of audio in 64-frame blocks, the notes at the given frames from now, with the
  // shell's timer every 40 ms; the real-time scope counts the blocks alone.
  void Play(double seconds, const std::vector<corvane::test::ScoreEvent>& notes = {}) {
    const auto frames = static_cast<std::int64_t>(seconds * kRate);
    const int timerBlocks = static_cast<int>(std::ceil(0.04 * kRate / kBlock));
    for (std::int64_t first = 0; first < frames; first += kBlock) {
      juce::MidiBuffer& midi = driver->Midi();
      midi.clear();
      for (const corvane::test::ScoreEvent& note : notes) {
        if (note.frame >= first && note.frame < first + kBlock)
          midi.addEvent(note.bytes.data(), static_cast<int>(note.bytes.size()),
                        static_cast<int>(note.frame - first));
      }
      {
        corvane::test::RealtimeScope scope(chunkMutexes_);
        driver->ProcessBlock(kBlock);
        counts += scope.Counted();
      }
      const juce::AudioBuffer<float>& block = driver->Output();
      for (int i = 0; i < kBlock; ++i) {
        output.push_back(block.getSample(0, i));
        output.push_back(block.getSample(1, i));
      }
      if (++blocks_ % timerBlocks == 0) driver->Timer();
    }
  }
  // Every pad struck in one block.
  void StrikeAll(double seconds) {
    std::vector<corvane::test::ScoreEvent> notes;
    for (int pad = 0; pad < kPads; ++pad)
      notes.push_back(corvane::test::NoteOn(5, GetPadNotes()[pad], 100));
    Play(seconds, notes);
  }
  // Lets the timer carry the audio half's reports to the preparer, and waits for its starts.
  void CatchUp() {
    Play(0.1);
    controller->GetStretchStarts().WaitUntilIdle();
  }
  // Starts that found nothing made for them and asked for one, on the pad's present sample.
  std::uint64_t Asked(int pad) const {
    const auto* sample = dynamic_cast<const audio::AudioCacheSample*>(
        controller->GetAudio().GetSampler().FindSample(pad).get());
    if (sample == nullptr || sample->GetStretchStarts() == nullptr) return ~std::uint64_t{0};
    audio::StretchStartKey key;
    return sample->GetStretchStarts()->ReadRequest(key);
  }

  std::vector<float> output;
  corvane::test::RealtimeCounts counts;

 private:
  std::vector<const void*> chunkMutexes_;
  int blocks_ = 0;
};

// The same session, either way; checks runs only where starts are made ahead.
void RunSession(Session& s, bool ahead) {
  const auto expectEveryStartTaken = [&](const char* phase) {
    if (!ahead) return;
    SCOPED_TRACE(phase);
    for (int pad = 0; pad < kPads; ++pad) EXPECT_EQ(s.Asked(pad), 0u) << "pad " << pad;
  };
  s.CatchUp();
  s.StrikeAll(0.4);
  expectEveryStartTaken("first strikes");

  // New settings from the model and from the host's automation.
  s.Connection(0).GetSlice()->keySemitoneOffset.Set(5.0);
  s.Connection(2).GetSlice()->startPosition.Set(0.35);
  s.Automate(MakePadStretchParameterId(4), 1.5f);
  s.CatchUp();
  s.StrikeAll(0.4);
  expectEveryStartTaken("strikes after the changes");

  // Keyboard mode: pad 3 on every note, its own start at note 60.
  s.palette.keyboardModeIndex.Set(3);
  s.CatchUp();
  s.Play(0.3, {corvane::test::NoteOn(9, 60, 90)});
  expectEveryStartTaken("keyboard mode");
  s.Play(0.2, {corvane::test::NoteOn(9, 67, 90), corvane::test::NoteOn(400, 60, 90)});
  s.palette.keyboardModeIndex.Set(-1);

  // Changes and strikes closer together than the preparer keeps up with.
  for (int round = 0; round < 12; ++round) {
    s.Connection(round % kPads).GetSlice()->keySemitoneOffset.Set(-3.0 + round);
    s.Play(0.01);
    s.StrikeAll(0.05);
  }
  s.Play(0.3);
}

class PadStretchStartsRealtime : public testing::TestWithParam<int> {};

TEST_P(PadStretchStartsRealtime,
       PadsPlayAsWithEveryStartComputedWhenDueAndTheAudioThreadStaysClean) {
  platform::DenormalGuard denormals;
  const std::shared_ptr<audio::AudioCache> cache = Song(GetParam());
  Session whenDue(cache, true);
  RunSession(whenDue, false);
  Session ahead(cache, false);
  RunSession(ahead, true);

  ASSERT_EQ(ahead.output.size(), whenDue.output.size());
  std::size_t differing = 0;
  double energy = 0.0;
  for (std::size_t i = 0; i < ahead.output.size(); ++i) {
    differing += std::memcmp(&ahead.output[i], &whenDue.output[i], sizeof(float)) != 0;
    energy += static_cast<double>(whenDue.output[i]) * whenDue.output[i];
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(energy, 100.0);  // the pads sound
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(ahead.counts));
}

INSTANTIATE_TEST_SUITE_P(SongRates, PadStretchStartsRealtime, testing::Values(48000, 44100),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Song" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace corvane::quillfin::engine::test
