// The metronome fed by the sampler controller: clicks on the beats of the song's tempo map while
// the song's voice plays in the metronome slot, high on the first beat of a bar, at -6 dB, at the
// sounds' own pitch and to their ends, and the beat reported through "MetronomeController.Main".
#include "corvane/engine/metronome_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "corvane/audio/sampler/voice_test_support.h"
#include "corvane/musical_theory/time_signature.h"
#include "sampler_controller_fixture.h"

namespace corvane::quillfin::engine::test {
namespace {

struct BeatRecorder : MetronomeController::Main::BeatReceiver {
  void SetBeat(int beat) override { beats.push_back(beat); }
  std::vector<int> beats;
};

class MetronomeTest : public testing::Test {
 protected:
  MetronomeTest()
      : high(Click("high.wav", 2000)),
        low(Click("low.wav", 1000)),
        metronome(std::make_unique<MetronomeController>(MetronomeController::Sounds{high, low})),
        controller(std::make_unique<SamplerController>(17, distributor, metronome.get())),
        driver(*controller, distributor, metronome.get(), kRate, 34) {
    metronome->GetMain().SetMetronomeGroup(&recorder);
    driver.Prepare(512);
    // A silent song in the metronome slot.
    auto silence = std::make_shared<audio::AudioCache>("song", kRate, 10 * 48000, 0, 8192);
    audio::AudioBuffer zeros(2, 8192);
    for (std::uint64_t first = 0; first < 10 * 48000; first += 8192)
      silence->GetAudioChunkCache().Write(
          first, audio::AudioBufferView::FrameRange(audio::AudioBufferView(zeros), 0,
                                                    std::min<std::uint64_t>(8192, 480000 - first)));
    song = std::make_shared<audio::AudioCacheSample>(silence, GetExtendedSampleDefinition());
    song->id = SamplerController::kSongSlot;
    song->nominalNote = song->lowNote = song->highNote = SamplerController::kSongNote;
    song->values[audio::StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
    song->values[audio::StandardSampleDefinition::END_POSITION] = 10.0;
    song->values[audio::StandardSampleDefinition::PITCH_SHIFTING_METHOD] = 1.0;
    controller->GetAudio().AddSample(song, SamplerController::kSongSlot);
  }
  ~MetronomeTest() override { log::DrainRealtimeLog(); }

  std::shared_ptr<audio::AudioCache> Click(const std::string& name, int hz) {
    const std::string path =
        corvane::test::MakeSoxFile(dir, name, "-r 48000 -b 32 -e floating-point -c 2",
                                   "synth 0.02 sine " + std::to_string(hz) + " gain -3");
    clickFrames.push_back(corvane::test::LoadWavIntoCache(path));
    return clickFrames.back();
  }

  void Play(int numerator) {
    map = std::make_shared<const musical_theory::TempoMap>(
        120.0, 0.25, musical_theory::TimeSignature{static_cast<std::int8_t>(numerator), 4});
    controller->GetAudio().SetMetronomeSlot(SamplerController::kSongSlot);
    controller->GetAudio().SetTempoMap(map);
    controller->GetAudio().PadOn(SamplerController::kSongSlot, 1.0f);
  }

  // The click onsets in a channel: first non-zero frames after at least 1,000 silent ones.
  static std::vector<std::size_t> Onsets(const std::vector<float>& x) {
    std::vector<std::size_t> onsets;
    std::size_t silent = 1000;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] == 0.0f) {
        ++silent;
        continue;
      }
      if (silent >= 1000) onsets.push_back(i);
      silent = 0;
    }
    return onsets;
  }

  corvane::test::TempDir dir;
  std::vector<std::shared_ptr<audio::AudioCache>> clickFrames;
  std::shared_ptr<audio::AudioCache> high;
  std::shared_ptr<audio::AudioCache> low;
  MidiDistributor distributor;
  std::unique_ptr<MetronomeController> metronome;
  std::unique_ptr<SamplerController> controller;
  corvane::test::BlockDriver driver;
  BeatRecorder recorder;
  std::shared_ptr<audio::AudioCacheSample> song;
  std::shared_ptr<const musical_theory::TempoMap> map;
};

TEST_F(MetronomeTest, ClicksEveryBeatHighThenLowAtMinus6dBAtTheirPitchAndToTheirEnd) {
  Play(4);
  const auto out = driver.Render({}, 5 * 24000 + 2000, 512);
  driver.Timer();
  const std::vector<std::size_t> onsets = Onsets(out[0]);
  ASSERT_EQ(onsets.size(), 6u);
  // The source clicks, for level and pitch.
  audio::AudioBuffer source(2, 960);
  audio::AudioBufferView sourceView(source);
  high->GetAudioChunkCache().Read(0, sourceView);
  const std::vector<float> highSource(source.GetChannel(0), source.GetChannel(0) + 960);
  for (std::size_t k = 0; k < onsets.size(); ++k) {
    SCOPED_TRACE(k);
    // The sine's first frame is 0: its onset shows one frame later.
    EXPECT_NEAR(static_cast<double>(onsets[k]), 24000.0 * k + 1.0, 1.0);
    const std::vector<float> click(out[0].begin() + onsets[k], out[0].begin() + onsets[k] + 960);
    const double hz = audio::test::PeakFrequency(click, kRate, 1500.0, 700.0);
    EXPECT_NEAR(hz, k % 4 == 0 ? 2000.0 : 1000.0, 2.0);
    // To its end: 0.02 s of sound, then silence.
    std::size_t last = onsets[k];
    for (std::size_t i = onsets[k]; i < onsets[k] + 3000 && i < out[0].size(); ++i)
      if (out[0][i] != 0.0f) last = i;
    EXPECT_NEAR(static_cast<double>(last - onsets[k]), 959.0, 2.0);
    if (k % 4 == 0) {
      double clickPeak = 0.0;
      double sourcePeak = 0.0;
      for (std::size_t i = 200; i < 700; ++i) {
        clickPeak = std::max(clickPeak, std::fabs(double{click[i]}));
        sourcePeak = std::max(sourcePeak, std::fabs(double{highSource[i]}));
      }
      EXPECT_NEAR(20.0 * std::log10(clickPeak / sourcePeak), -6.0, 0.05);
    }
  }
  // Only the main pair carries the clicks.
  for (std::size_t c = 2; c < out.size(); ++c) EXPECT_TRUE(AllZero(out[c])) << c;
  EXPECT_EQ(recorder.beats, (std::vector<int>{0, 1, 2, 3, 0, 1}));
}

TEST_F(MetronomeTest, ClicksLandWithinOneFrameWhateverTheHostsBlockSize) {
  for (const int block : {64, 333, 512, 4096}) {
    SCOPED_TRACE(block);
    // A fresh start of the song and the metronome for every block size.
    MidiDistributor midi;
    MetronomeController clicks(MetronomeController::Sounds{high, low});
    SamplerController sampler(17, midi, &clicks);
    corvane::test::BlockDriver blocks(sampler, midi, &clicks, kRate, 34);
    blocks.Prepare(block);
    sampler.GetAudio().AddSample(song, SamplerController::kSongSlot);
    sampler.GetAudio().SetMetronomeSlot(SamplerController::kSongSlot);
    sampler.GetAudio().SetTempoMap(std::make_shared<const musical_theory::TempoMap>(
        120.0, 0.25, musical_theory::TimeSignature{4, 4}));
    sampler.GetAudio().PadOn(SamplerController::kSongSlot, 1.0f);
    const auto out = blocks.Render({}, 4 * 24000 + 2000, block);
    const std::vector<std::size_t> onsets = Onsets(out[0]);
    ASSERT_EQ(onsets.size(), 5u);
    for (std::size_t k = 0; k < onsets.size(); ++k)
      EXPECT_NEAR(static_cast<double>(onsets[k]), 24000.0 * k + 1.0, 1.0) << k;
    sampler.GetAudio().GetSampler().Reset();
  }
}

TEST_F(MetronomeTest, AThreeFourMapAccentsEveryThirdBeat) {
  Play(3);
  const auto out = driver.Render({}, 6 * 24000 + 2000, 512);
  driver.Timer();
  const std::vector<std::size_t> onsets = Onsets(out[0]);
  ASSERT_EQ(onsets.size(), 7u);
  for (std::size_t k = 0; k < onsets.size(); ++k) {
    const std::vector<float> click(out[0].begin() + onsets[k], out[0].begin() + onsets[k] + 960);
    EXPECT_NEAR(audio::test::PeakFrequency(click, kRate, 1500.0, 700.0),
                k % 3 == 0 ? 2000.0 : 1000.0, 2.0)
        << k;
  }
  EXPECT_EQ(recorder.beats, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

TEST_F(MetronomeTest, WithoutEventsItIsSilentAndWithoutTheGroupItClicksButReportsNoBeat) {
  // A map, but the song does not play: no transport events.
  controller->GetAudio().SetMetronomeSlot(SamplerController::kSongSlot);
  controller->GetAudio().SetTempoMap(std::make_shared<const musical_theory::TempoMap>(
      120.0, 0.25, musical_theory::TimeSignature{4, 4}));
  auto out = driver.Render({}, 48000, 512);
  driver.Timer();
  EXPECT_TRUE(AllZero(out[0]));
  EXPECT_TRUE(recorder.beats.empty());
  // The song plays outside the metronome slot: no clicks either.
  controller->GetAudio().SetMetronomeSlot(-1);
  controller->GetAudio().PadOn(SamplerController::kSongSlot, 1.0f);
  out = driver.Render({}, 48000, 512);
  EXPECT_TRUE(AllZero(out[0]));
  // Without the group: clicks, no beat.
  metronome->GetMain().SetMetronomeGroup(nullptr);
  controller->GetAudio().SetMetronomeSlot(SamplerController::kSongSlot);
  out = driver.Render({}, 48000, 512);
  driver.Timer();
  EXPECT_FALSE(AllZero(out[0]));
  EXPECT_TRUE(recorder.beats.empty());
}

// A beat on the end of a block's range belongs to the next block's first frame, as it would with
// any other cut of the blocks.
TEST_F(MetronomeTest, ABeatAtTheEndOfABlocksRangeClicksAtTheStartOfTheNext) {
  auto& audio = metronome->GetAudio();
  audio.PushEvent(audio::Event::Make(
      0, audio::SetMetronomeTempoMapEvent{std::make_shared<const musical_theory::TempoMap>(
             120.0, 0.25, musical_theory::TimeSignature{4, 4})}));
  audio::AudioBuffer block(2, 512);
  audio::AudioBufferView view(block);
  audio.PushEvent(audio::Event::Make(0, audio::SampleTransportEvent{0.4, 0.5}));
  audio.Process(view);
  EXPECT_TRUE(AllZero(std::vector<float>(block.GetChannel(0), block.GetChannel(0) + 512)));
  view.Clear();
  audio.PushEvent(audio::Event::Make(0, audio::SampleTransportEvent{0.5, 0.6}));
  audio.Process(view);
  // The sine starts at 0: its second frame shows it.
  EXPECT_EQ(block.GetChannel(0)[0], 0.0f);
  EXPECT_NE(block.GetChannel(0)[1], 0.0f);
  // The note-off one frame later does not cut the click: it plays on through the block.
  EXPECT_FALSE(AllZero(std::vector<float>(block.GetChannel(0) + 400, block.GetChannel(0) + 512)));
}

// Once the song stops, a click still sounding rings on to its end exactly as if the song played
// on, and the blocks after it add nothing.
TEST_F(MetronomeTest, AClickRingsToItsEndAfterTheSongStops) {
  constexpr int kBlocks = 6;
  const auto render = [&](bool stop) {
    MetronomeController clicks(MetronomeController::Sounds{high, low});
    MetronomeController::Audio& audio = clicks.GetAudio();
    audio.Prepare(512, kRate);
    audio.PushEvent(audio::Event::Make(
        0, audio::SetMetronomeTempoMapEvent{std::make_shared<const musical_theory::TempoMap>(
               120.0, 0.25, musical_theory::TimeSignature{4, 4})}));
    audio::AudioBuffer block(2, 512);
    std::vector<float> out;
    for (int b = 0; b < kBlocks; ++b) {
      audio::AudioBufferView view(block);
      view.Clear();
      // The beat at 0.5 s falls on frame 480 of the first block; the click lasts 960 frames.
      if (b == 0 || !stop) {
        audio.PushEvent(audio::Event::Make(
            0, audio::SampleTransportEvent{0.49 + b * 512 / kRate, 0.49 + (b + 1) * 512 / kRate}));
      }
      audio.Process(view);
      out.insert(out.end(), block.GetChannel(0), block.GetChannel(0) + 512);
    }
    return out;
  };
  const std::vector<float> played = render(false);
  const std::vector<float> stopped = render(true);
  EXPECT_EQ(stopped, played);
  EXPECT_FALSE(AllZero(std::vector<float>(stopped.begin() + 2 * 512, stopped.begin() + 1400)));
  EXPECT_TRUE(AllZero(std::vector<float>(stopped.begin() + 1536, stopped.end())));
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
