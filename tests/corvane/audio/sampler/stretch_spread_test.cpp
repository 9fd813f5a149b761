// Time-stretched voices make their next hop ahead, a step at a time over the blocks before it is
// due, and take their starts made ahead by the preparer: through the sampler, on songs made by sox
// at the host's rate and at 44.1 kHz on a 48 kHz host, every score renders bit for bit as it does
// with each start and hop computed when due, at host blocks from one frame to 4096, whatever
// changes while a hop is under way or since a start was made; and the audio thread allocates,
// frees and locks nothing for it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "corvane/audio/sampler/stretch_start.h"
#include "corvane/platform/denormals.h"
#include "stretch_scores.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace corvane::audio {
namespace {

using test::P;

class StretchSpread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir();
    for (int rate : {44100, 48000}) {
      const std::string tone = *dir_ / ("tone" + std::to_string(rate) + ".wav");
      const std::string noise = *dir_ / ("noise" + std::to_string(rate) + ".wav");
      const std::string song = *dir_ / ("song" + std::to_string(rate) + ".wav");
      const std::string r = std::to_string(rate);
      ASSERT_EQ(corvane::test::Run("sox -n -r " + r + " -b 16 -c 2 " + tone +
                                   " synth 3 sine 220-660 sine 331 tremolo 3 60"),
                0);
      ASSERT_EQ(corvane::test::Run("sox -n -r " + r + " -b 16 -c 2 " + noise +
                                   " synth 3 pinknoise vol 0.3"),
                0);
      ASSERT_EQ(corvane::test::Run("sox -m " + tone + " " + noise + " " + song), 0);
      (rate == 44100 ? song44_ : song48_) = test::WavSample(song);
    }
  }
  static void TearDownTestSuite() {
    song44_.reset();
    song48_.reset();
    delete dir_;
  }

  // With hopWorkers false, every hop made ahead is made on the rendering thread.
  static void ExpectSameAtEveryBlockSize(const test::StretchScore& score, bool hopWorkers = true) {
    platform::DenormalGuard denormals;
    for (std::uint64_t block : {1u, 17u, 64u, 100u, 256u, 512u, 4096u}) {
      SCOPED_TRACE(block);
      const std::vector<float> whenDue = test::RenderScore(score, block, {false, false, {}, {}});
      const std::vector<float> ahead =
          test::RenderScore(score, block, {true, true, {}, {}, hopWorkers});
      ASSERT_EQ(ahead.size(), whenDue.size());
      std::size_t differing = 0;
      double energy = 0.0;
      for (std::size_t i = 0; i < ahead.size(); ++i) {
        differing += std::memcmp(&ahead[i], &whenDue[i], sizeof(float)) != 0;
        energy += static_cast<double>(whenDue[i]) * whenDue[i];
      }
      EXPECT_EQ(differing, 0u);
      EXPECT_GT(energy, 100.0);  // the score plays
    }
  }

  static corvane::test::TempDir* dir_;
  static std::shared_ptr<AudioCacheSample> song44_;
  static std::shared_ptr<AudioCacheSample> song48_;
};

corvane::test::TempDir* StretchSpread::dir_ = nullptr;
std::shared_ptr<AudioCacheSample> StretchSpread::song44_;
std::shared_ptr<AudioCacheSample> StretchSpread::song48_;

TEST_F(StretchSpread, PadsRenderAsWithEveryStartAndHopComputedWhenDue) {
  for (const auto& song : {song48_, song44_}) {
    SCOPED_TRACE(song->GetSampleRate());
    ExpectSameAtEveryBlockSize(test::PadsScore(song, 48000.0));
  }
}

// Without the hop workers, the hops after a start made ahead are made on the rendering thread from
// the start read in place.
TEST_F(StretchSpread, PadsRenderAsWithEveryStartAndHopComputedWhenDueWithoutHopWorkers) {
  for (const auto& song : {song48_, song44_}) {
    SCOPED_TRACE(song->GetSampleRate());
    ExpectSameAtEveryBlockSize(test::PadsScore(song, 48000.0), false);
  }
}

TEST_F(StretchSpread, GlidesAndTempoSyncRenderAsWithEveryStartAndHopComputedWhenDue) {
  ExpectSameAtEveryBlockSize(test::GlideAndSyncScore(song44_, 48000.0));
}

// Without the hop workers, a hop is made ahead, each 64-frame block taking its quarter of the steps
// (the read and the vocoder's seven), only while its settings hold: a new key undoes the steps
// made, and a block that had to finish a hop when due makes no more ahead.
TEST_F(StretchSpread, TheNextHopIsMadeAheadAndUndoneWhenTheKeyChanges) {
  VornAudioSource source;
  source.SetUsingHopWorkers(false);  // every step made here
  source.Prepare(64, 48000.0);
  source.SetSample(song48_);
  source.SetPitchRatio(1.2);
  source.SetPosition(0.5);
  AudioBuffer out(2, 64);
  const auto steps = [&] {
    source.Render(AudioBufferView(out));
    return source.GetNextHopStepsDone();
  };
  EXPECT_EQ(steps(), 0);  // this block made the first hop
  EXPECT_EQ(steps(), 2);
  EXPECT_EQ(steps(), 4);
  source.SetPitchRatio(1.2);  // unchanged: kept
  EXPECT_EQ(source.GetNextHopStepsDone(), 4);
  source.SetPitchRatio(1.3);
  EXPECT_EQ(source.GetNextHopStepsDone(), 0);
  EXPECT_EQ(steps(), 2);
  EXPECT_EQ(steps(), 0);  // due: the other six made now
  EXPECT_EQ(steps(), 2);
  EXPECT_EQ(steps(), 4);
  EXPECT_EQ(steps(), 6);
  EXPECT_FALSE(source.IsNextHopMade());
  EXPECT_EQ(steps(), 0);  // due: the last two made now, the block's share
  EXPECT_EQ(steps(), 2);

  source.SetSpreadingHops(false);
  EXPECT_EQ(source.GetNextHopStepsDone(), 0);
  EXPECT_EQ(steps(), 0);
}

// A voice starting a pad whose start was made ahead takes it: its first hop is there before its
// first block, at the host's rate and with a 44.1 kHz song on a 48 kHz host.
TEST_F(StretchSpread, AStartMadeAheadIsTakenByTheVoice) {
  for (const auto& song : {song48_, song44_}) {
    SCOPED_TRACE(song->GetSampleRate());
    auto pad = std::make_shared<AudioCacheSample>(song->GetAudioCache(), song->GetDefinition());
    pad->values = song->values;
    pad->values[P::START_POSITION] = 0.4;
    pad->values[P::PITCH_SHIFTING_METHOD] = 0;
    pad->values[P::PITCH_SEMITONE_OFFSET] = 3;
    StretchStartPreparer preparer(48000.0);
    preparer.Add(pad);
    preparer.WaitUntilIdle();
    ASSERT_NE(pad->GetStretchStarts(), nullptr);
    const StretchStartSlot* slot = pad->GetStretchStarts();
    preparer.Add(pad);  // kept: voices may be reading it
    EXPECT_EQ(pad->GetStretchStarts(), slot);
    EXPECT_NE(pad->GetStretchStarts()->Published(), nullptr);
    StandardVoice voice;
    voice.Prepare(64, 48000.0);
    {
      platform::DenormalGuard denormals;  // a host's audio thread, like the preparer's
      voice.Start(pad, 60, 1.0);
      EXPECT_TRUE(voice.GetPhaseVocoderSource().IsNextHopMade());
    }
    // A thread in other floating-point modes could make the start otherwise: it makes its own.
    StandardVoice other;
    other.Prepare(64, 48000.0);
    other.Start(pad, 60, 1.0);
    EXPECT_FALSE(other.GetPhaseVocoderSource().IsNextHopMade());
  }
}

// A start taken is played and read in place until the hops after it no longer need it, and then
// let go of, so that the preparer can make the next start in its buffer: a pad re-keyed again and
// again, struck each time and stopped before its first block, during its first hops or long after,
// with the hop workers and without, and sometimes set to make each hop when due while playing,
// finds its new start made every time and plays as a voice that computes its start and every hop
// when due.
TEST_F(StretchSpread, AStartReadInPlaceIsLetGoOfOnceTheHopsAfterItNoLongerNeedIt) {
  platform::DenormalGuard denormals;
  auto pad = std::make_shared<AudioCacheSample>(song44_->GetAudioCache(), song44_->GetDefinition());
  pad->values = song44_->values;
  pad->values[P::START_POSITION] = 0.4;
  pad->values[P::PITCH_SHIFTING_METHOD] = 0;
  StretchStartPreparer preparer(48000.0);
  preparer.Add(pad);
  AudioCacheSample settings(pad->GetAudioCache(), pad->GetDefinition());
  StandardVoice voice;
  StandardVoice whenDue;
  voice.Prepare(64, 48000.0);
  whenDue.Prepare(64, 48000.0);
  whenDue.GetPhaseVocoderSource().SetSpreadingHops(false);
  AudioBuffer out(2, 64);
  AudioBuffer expected(2, 64);
  const int blocks[] = {0, 1, 2, 3, 4, 5, 9, 40, 1, 4};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    pad->values[P::PITCH_SEMITONE_OFFSET] = round - 4;
    settings.values = pad->values;
    preparer.Update(pad, settings);
    preparer.WaitUntilIdle();
    voice.GetPhaseVocoderSource().SetUsingHopWorkers(round % 2 == 0);
    voice.Start(pad, 60, 1.0);
    ASSERT_TRUE(voice.GetPhaseVocoderSource().IsNextHopMade());
    whenDue.Start(pad, 60, 1.0);
    for (int block = 0; block < blocks[round]; ++block) {
      if (round % 3 == 2 && block == blocks[round] / 2)
        voice.GetPhaseVocoderSource().SetSpreadingHops(false);
      AudioBufferView view(out);
      AudioBufferView reference(expected);
      voice.Render(view);
      whenDue.Render(reference);
      for (std::uint64_t c = 0; c < 2; ++c) {
        ASSERT_EQ(std::memcmp(out.GetChannel(c), expected.GetChannel(c), 64 * sizeof(float)), 0)
            << "block " << block;
      }
    }
    voice.Stop();
    whenDue.Stop();
    voice.GetPhaseVocoderSource().SetSpreadingHops(true);
  }
}

// A sample already handed to the audio thread is served by a preparer with settings given apart
// from it: its start follows each update (and only a changed one makes it again), another
// preparer takes its slot over, and a start of audio still being decoded is made once the audio
// is complete.
TEST_F(StretchSpread, AStartFollowsUpdatedSettingsAndWaitsForTheAudioToBeDecoded) {
  const std::shared_ptr<AudioCache>& song = song44_->GetAudioCache();
  const auto pad = std::make_shared<AudioCacheSample>(song, song44_->GetDefinition());
  pad->values = song44_->values;
  pad->values[P::START_POSITION] = 0.4;
  pad->values[P::PITCH_SHIFTING_METHOD] = 0;
  auto slot = std::make_shared<StretchStartSlot>();
  pad->SetStretchStarts(slot);
  AudioCacheSample settings(song, song44_->GetDefinition());
  settings.values = pad->values;
  const auto published = [&] {
    const StretchStart* start = slot->Published();
    return start != nullptr ? std::make_pair(start->seekFrame, start->pitchRatio)
                            : std::make_pair(-1.0, -1.0);
  };
  {
    StretchStartPreparer preparer(48000.0);
    settings.values[P::PITCH_SEMITONE_OFFSET] = 12;
    preparer.Update(pad, settings);
    preparer.WaitUntilIdle();
    EXPECT_EQ(pad->GetStretchStarts(), slot.get());
    EXPECT_EQ(published(), std::make_pair(std::trunc(0.4 * 48000.0), 2.0));
    const StretchStart* made = slot->Published();
    preparer.Update(pad, settings);  // the same settings: nothing made again
    preparer.WaitUntilIdle();
    EXPECT_EQ(slot->Published(), made);
    settings.values[P::START_POSITION] = 1.0;
    settings.values[P::PITCH_SEMITONE_OFFSET] = -12;
    preparer.Update(pad, settings);
    preparer.WaitUntilIdle();
    EXPECT_EQ(published(), std::make_pair(std::trunc(1.0 * 48000.0), 0.5));
  }
  {
    StretchStartPreparer preparer(48000.0);
    settings.values[P::PITCH_SEMITONE_OFFSET] = 0;
    preparer.Update(pad, settings);
    preparer.WaitUntilIdle();
    EXPECT_EQ(published(), std::make_pair(std::trunc(1.0 * 48000.0), 1.0));
    // A sample without a slot is left alone.
    const auto bare = std::make_shared<AudioCacheSample>(song, song44_->GetDefinition());
    preparer.Update(bare, settings);
    EXPECT_EQ(bare->GetStretchStarts(), nullptr);
  }

  // The song's second half is still to come when the start is asked for.
  const std::uint64_t frames = song->GetLengthInFrames();
  auto decoding = std::make_shared<AudioCache>("decoding", song->GetSampleRate(), frames, 0, 8192);
  AudioBuffer whole(2, frames);
  AudioBufferView wholeView(whole);
  song->GetAudioChunkCache().Read(0, wholeView);
  const auto write = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t first = from; first < to; first += 8192) {
      const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
      decoding->GetAudioChunkCache().Write(
          first, AudioBufferView::FrameRange(AudioBufferView(whole), first, count));
    }
  };
  const std::uint64_t half = frames / 2 / 8192 * 8192;
  write(0, half);
  const auto late = std::make_shared<AudioCacheSample>(decoding, song44_->GetDefinition());
  late->values = settings.values;
  late->values[P::START_POSITION] = 0.2;
  StretchStartPreparer preparer(48000.0);
  preparer.Add(late);
  preparer.WaitUntilIdle();
  EXPECT_EQ(late->GetStretchStarts()->Published(), nullptr);
  write(half, frames);
  ASSERT_TRUE(decoding->GetAudioChunkCache().IsComplete());
  EXPECT_TRUE(corvane::test::WaitFor(
      [&] { return late->GetStretchStarts()->Published() != nullptr; }, std::chrono::seconds(10)));
  StandardVoice voice;
  voice.Prepare(64, 48000.0);
  platform::DenormalGuard denormals;
  voice.Start(late, 60, 1.0);
  EXPECT_TRUE(voice.GetPhaseVocoderSource().IsNextHopMade());
}

// Pads struck together, re-struck after their settings changed, stolen and sought, with their
// starts taken and their hops made ahead (by the hop workers, or here): nothing allocates, frees
// or locks (beyond the song's chunk locks) on the rendering thread once it plays.
TEST_F(StretchSpread, StartsAndHopsMadeAheadAllocateFreeAndLockNothing) {
  std::vector<const void*> chunkMutexes;
  for (const auto& song : {song48_, song44_}) {
    for (const void* mutex :
         corvane::test::ChunkMutexes(song->GetAudioCache()->GetAudioChunkCache()))
      chunkMutexes.push_back(mutex);
  }
  platform::DenormalGuard denormals;
  for (const auto& [song, hopWorkers] :
       {std::make_pair(song48_, true), std::make_pair(song44_, true),
        std::make_pair(song44_, false)}) {
    SCOPED_TRACE(song->GetSampleRate());
    SCOPED_TRACE(hopWorkers);
    std::optional<corvane::test::RealtimeScope> scope;
    // Failing unless the blocks ran.
    corvane::test::RealtimeCounts counts{1, 1, 1, 0};
    test::RenderOptions options{true, true, {}, {}, hopWorkers};
    options.beforeBlock = [&](std::int64_t first) {
      if (first == 0) scope.emplace(chunkMutexes);
    };
    options.afterBlocks = [&] {
      counts = scope->Counted();
      scope.reset();
    };
    test::RenderScore(test::PadsScore(song, 48000.0), 64, options);
    EXPECT_TRUE(corvane::test::IsRealtimeSafe(counts));
  }
}

}  // namespace
}  // namespace corvane::audio
