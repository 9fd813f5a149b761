// The audio engine on a sox-made song through the block driver: which pad the scrub preview
// follows, the preview's pitch and level, the output and preview fades around scrubbing and the
// sampler's mute, the metronome on the main bus, PLAY_MODE and "Momentary", the sampler
// controller's life with the palette, and its preparation and release.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio_engine_fixture.h"
#include "support/tone_measure.h"

namespace corvane::quillfin::engine::test {
namespace {

using Parameters = AudioEngine::Audio::ScrubbingParameters;

class AudioEngineScrubTest : public AudioEngineTest {};

TEST_F(AudioEngineScrubTest, ThePreviewFollowsThePlayingPadElseTheLastSelectedElseTheDefaults) {
  auto& palette = *song->GetSlicePalette();
  auto lay = [&](unsigned pad, double levelDb, double hz) {
    model::Slice& slice = LaySlice(*palette.GetSlicePad(pad), 1.0, 2.0);
    slice.level.Set(levelDb);
    slice.filterFrequency.Set(hz);
  };
  lay(4, -6.0, 300.0);
  lay(7, -12.0, 5000.0);
  struct Case {
    const char* what;
    int playing;
    std::vector<int> selected;
    double gainDb;
    double hz;
  };
  const Case cases[] = {
      {"nothing playing or selected", -1, {}, 0.0, 1166.19},
      {"an empty pad selected", -1, {9}, 0.0, 1166.19},
      {"the last selected pad", -1, {7, 4}, -6.0, 300.0},
      {"the selection ending in -1", -1, {4, -1}, 0.0, 1166.19},
      {"a playing pad over the selection", 7, {4}, -12.0, 5000.0},
      {"the song playing (slot 32)", 32, {4}, 0.0, 1166.19},
  };
  AudioEngine& engine = Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    palette.playingSliceIndex.Set(c.playing);
    palette.selectedSlices.Set(c.selected);
    song->playheadPosition.Set(1.25);
    const Parameters p = engine.GatherScrubbingParameters();
    EXPECT_NEAR(20.0 * std::log10(p.gain), c.gainDb, 1e-9);
    EXPECT_NEAR(p.filterFrequency, c.hz, 1e-9);
    EXPECT_EQ(p.position, 1.25);
    // The audio half takes them when scrubbing starts: the filter jumps to its knob.
    SetScrubbing(true);
    driver.RenderOneBlock({}, 64);
    const double knob =
        (std::log10(c.hz) - std::log10(80.0)) / (std::log10(17000.0) - std::log10(80.0));
    EXPECT_NEAR(engine.GetAudio().GetPreviewFilter().GetCurrentKnob(), knob, 1e-12);
    EXPECT_NEAR(engine.GetAudio().GetPreviewGain(), p.gain, 1e-15);
    SetScrubbing(false);
    driver.RenderOneBlock({}, 64);
  }
  EXPECT_NEAR(std::pow(10.0, 0.0), 1.0, 0.0);
  EXPECT_NEAR((std::log10(1166.19) - std::log10(80.0)) / (std::log10(17000.0) - std::log10(80.0)),
              0.5, 1e-5)
      << "the default filter is the neutral knob";
}

// The mean frequency of a tone from the rising zero crossings of its part below 2 kHz (four
// one-pole low-passes in double precision), and its RMS. The drag's velocity ripples with the
// target's 40 ms steps, so the pitch is a mean one.
double MeanFrequency(const std::vector<float>& x, double rate) {
  std::vector<double> y(x.begin(), x.end());
  const double a = std::exp(-2.0 * M_PI * 2000.0 / rate);
  for (int pass = 0; pass < 4; ++pass) {
    double state = 0.0;
    for (double& v : y) v = state = (1.0 - a) * v + a * state;
  }
  int first = -1, last = -1, crossings = 0;
  for (std::size_t i = 1; i < y.size(); ++i) {
    if (y[i - 1] < 0.0 && y[i] >= 0.0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}
double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST_F(AudioEngineScrubTest, ADragAtOneSecondPerSecondSoundsAtTheSongsPitchNineDecibelsDown) {
  Install();
  song->playheadPosition.Set(0.5);
  SetScrubbing(true);
  // The editor's drag: the target stepped by 40 ms every 40 ms of audio. Its velocity ripples
  // about 1 s/s, so the resampler's ratio crosses 1 again and again in the measured second.
  int above = 0, below = 0;
  driver.beforeBlock = [&](std::int64_t frame) {
    if (frame % 1920 == 0)
      song->playheadPosition.Set(0.5 + 0.04 * static_cast<double>(frame / 1920));
    const double ratio = engine->GetAudio().GetScrubbingSource().GetResamplingRatio();
    if (frame >= 48000 && ratio > 1.0001) ++above;
    if (frame >= 48000 && ratio < 0.9999) ++below;
  };
  const auto out = driver.Render({}, 96000, 64);
  EXPECT_GT(above, 50);
  EXPECT_GT(below, 50);
  const std::vector<float> tail(out[0].end() - 48000, out[0].end());
  EXPECT_NEAR(MeanFrequency(tail, kRate), 440.0, 440.0 * 0.03);
  // The whole band: nothing near half the sample rate, where a resampler's filter rings when the
  // ratio's moves across 1 upset its state (each high-pass takes the tone 36 dB down).
  EXPECT_LT(corvane::test::PeakAbove(tail, kRate, 16000.0, 4800), 5e-4);
  audio::AudioBuffer songBuffer(2, 48000);
  audio::AudioBufferView songView(songBuffer);
  Tone()->GetAudioChunkCache().Read(24000, songView);
  const std::vector<float> songTone(songBuffer.GetChannel(0), songBuffer.GetChannel(0) + 48000);
  EXPECT_NEAR(corvane::test::Decibels(Rms(tail) / Rms(songTone)), -9.0, 1.0);
  for (int c = 2; c < kChannels; ++c) {
    EXPECT_EQ(*std::max_element(out[c].begin(), out[c].end()), 0.0f) << c;
  }
}

TEST_F(AudioEngineScrubTest, ScrubbingFadesTheEngineOutThenMutesTheSamplerAndFadesThePreviewIn) {
  AudioEngine& engine = Install();
  AudioEngine::Audio& audio = engine.GetAudio();
  audio::VoiceMixer& mixer = audio.GetSamplerController()->GetAudio().GetSampler().GetMixer();
  driver.RenderOneBlock({}, 512);  // the first block's SetScrubbing(false)
  SetScrubbing(true);
  driver.RenderOneBlock({}, 64);
  EXPECT_NEAR(audio.GetOutputRamp().GetCurrentGain(), 1.0 - 64.0 / 144.0, 1.0 / 144.0);
  EXPECT_NEAR(audio.GetPreviewRamp().GetCurrentGain(), 64.0 / 144.0, 1.0 / 144.0);
  EXPECT_FALSE(mixer.IsMuted()) << "the sampler plays on while the output fades";
  driver.RenderOneBlock({}, 80);  // 144 frames: 3 ms
  EXPECT_FALSE(audio.GetOutputRamp().IsRunning());
  EXPECT_EQ(audio.GetOutputRamp().GetCurrentGain(), 0.0);
  EXPECT_EQ(audio.GetPreviewRamp().GetCurrentGain(), 1.0);
  EXPECT_FALSE(mixer.IsMuted());
  driver.RenderOneBlock({}, 64);
  EXPECT_TRUE(mixer.IsMuted()) << "muted in the block after the fade ended";
  EXPECT_TRUE(mixer.GetFade().IsRunning());
  EXPECT_EQ(mixer.GetFade().GetFramesLeft(), 144 - 64);

  // Scrubbing ends halfway into a new fade-out: both fades turn from where they are.
  SetScrubbing(false);
  driver.RenderOneBlock({}, 36);
  EXPECT_NEAR(audio.GetOutputRamp().GetCurrentGain(), 36.0 / 144.0, 1.0 / 144.0);
  EXPECT_NEAR(audio.GetPreviewRamp().GetCurrentGain(), 1.0 - 36.0 / 144.0, 1.0 / 144.0);
  EXPECT_FALSE(mixer.IsMuted()) << "unmuted at once";
  EXPECT_TRUE(mixer.GetFade().IsRunning());
  SetScrubbing(true);
  driver.RenderOneBlock({}, 18);
  EXPECT_NEAR(audio.GetOutputRamp().GetCurrentGain(), 18.0 / 144.0, 1.0 / 144.0);
  EXPECT_NEAR(audio.GetPreviewRamp().GetCurrentGain(), 1.0 - 18.0 / 144.0, 1.0 / 144.0);
}

TEST_F(AudioEngineScrubTest, ANewEnginesFirstBlockFadesThePreviewOutAndKeepsTheOutput) {
  AudioEngine& engine = Install();
  EXPECT_EQ(engine.GetAudio().GetQueue().GetCapacity(), 256u);
  driver.RenderOneBlock({}, 100);
  EXPECT_NEAR(engine.GetAudio().GetPreviewRamp().GetCurrentGain(), 1.0 - 100.0 / 144.0,
              1.0 / 144.0);
  EXPECT_EQ(engine.GetAudio().GetOutputRamp().GetCurrentGain(), 1.0);
  driver.RenderOneBlock({}, 44);
  EXPECT_EQ(engine.GetAudio().GetPreviewRamp().GetCurrentGain(), 0.0);
  EXPECT_FALSE(engine.GetAudio().GetPreviewRamp().IsRunning());
  EXPECT_EQ(engine.GetAudio().GetOutputRamp().GetCurrentGain(), 1.0);
}

TEST_F(AudioEngineScrubTest, ThePlayheadReachesTheScrubbingSourceOnlyWhileScrubbing) {
  song->playheadPosition.Set(0.75);
  AudioEngine& engine = Install();
  ScrubbingAudioSource& source = engine.GetAudio().GetScrubbingSource();
  song->playheadPosition.Set(1.0);
  driver.RenderOneBlock({}, 64);
  EXPECT_EQ(source.GetTargetPosition(), 0.0) << "nothing pushed while not scrubbing";
  SetScrubbing(true);
  driver.RenderOneBlock({}, 64);
  EXPECT_EQ(source.GetTargetPosition(), 1.0) << "the restart at the playhead";
  song->playheadPosition.Set(1.5);
  driver.RenderOneBlock({}, 64);
  EXPECT_EQ(source.GetTargetPosition(), 1.5);
}

TEST_F(AudioEngineScrubTest, AZeroFrameBlockAddsNothing) {
  AudioEngine& engine = Install();
  driver.RenderOneBlock({}, 512);
  audio::AudioBuffer buffer(kChannels, 16);
  for (int c = 0; c < kChannels; ++c) std::fill_n(buffer.GetChannel(c), 16, 0.25f);
  engine.getNextAudioBlock(
      audio::AudioBufferView::FrameRange(audio::AudioBufferView(buffer), 0, 0));
  for (int c = 0; c < kChannels; ++c) EXPECT_EQ(buffer.GetChannel(c)[0], 0.25f);
}

TEST_F(AudioEngineScrubTest, TheMetronomeIsHeardOnTheMainBusAtFullLevelWhileScrubbingToo) {
  // The song (a silent one) plays in slot 32 and drives the metronome; pads add nothing.
  const auto silent = corvane::test::MakeCache(96000, kRate, [](std::int64_t) { return 0.0f; });
  const musical_theory::TempoMap map(120.0, 0.25, musical_theory::TimeSignature(4, 4));
  auto start = [&](AudioEngine& engine) {
    SamplerController::Audio& audio = engine.GetAudio().GetSamplerController()->GetAudio();
    auto sample = std::make_shared<audio::AudioCacheSample>(silent, GetExtendedSampleDefinition());
    sample->id = SamplerController::kSongSlot;
    sample->nominalNote = sample->lowNote = sample->highNote = SamplerController::kSongNote;
    sample->values[audio::StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
    sample->values[audio::StandardSampleDefinition::END_POSITION] = 2.0;
    keep.push_back(sample);
    // Queued after what the controller's model side queued at its start.
    audio.Push(&SamplerController::Audio::AddSample, &audio, std::shared_ptr<audio::Sample>(sample),
               SamplerController::kSongSlot);
    audio.Push(&SamplerController::Audio::SetMetronomeTempoMap, &audio,
               std::shared_ptr<const musical_theory::TempoMap>(
                   std::make_shared<const musical_theory::TempoMap>(map)));
    audio.Push(&SamplerController::Audio::SetMetronomeSlot, &audio, SamplerController::kSongSlot);
    audio.Push(&SamplerController::Audio::PadOn, &audio, SamplerController::kSongSlot, 1.0f);
  };
  std::vector<std::vector<float>> plain, scrubbing;
  for (const bool scrub : {false, true}) {
    AudioEngine& engine = Install(silent);
    start(engine);
    if (scrub) SetScrubbing(true);
    (scrub ? scrubbing : plain) = driver.Render({}, 60000, 512);
    SetScrubbing(false);
  }
  float peak = 0.0f;
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 960; ++i) peak = std::max(peak, std::abs(plain[c][i]));
    EXPECT_EQ(std::vector<float>(plain[c].begin(), plain[c].begin() + 960),
              std::vector<float>(scrubbing[c].begin(), scrubbing[c].begin() + 960))
        << "the first click, unfaded and unlevelled, either way";
  }
  EXPECT_GT(peak, 0.1f);
  for (int c = 2; c < kChannels; ++c) {
    EXPECT_EQ(*std::max_element(plain[c].begin(), plain[c].end()), 0.0f) << c;
    EXPECT_EQ(*std::max_element(scrubbing[c].begin(), scrubbing[c].end()), 0.0f) << c;
  }

  // Host blocks of 1,100 frames on an engine prepared for 512: every click still sounds, where it
  // sounds in 512-frame blocks (within a frame), at the same level.
  driver.Prepare(1100);
  AudioEngine& engine = Install(silent);
  engine.prepareToPlay(512, kRate);
  start(engine);
  const auto longBlocks = driver.Render({}, 60000, 1100);
  auto onsets = [](const std::vector<float>& x) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::abs(x[i]) > 0.05f && (found.empty() || i > found.back() + 2000)) found.push_back(i);
    }
    return found;
  };
  const auto expected = onsets(plain[0]);
  const auto got = onsets(longBlocks[0]);
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_GE(got.size(), 2u);
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(got[k]), static_cast<double>(expected[k]), 1.0) << k;
    float a = 0.0f, b = 0.0f;
    for (std::size_t i = 0; i < 900; ++i) {
      a = std::max(a, std::abs(plain[0][expected[k] + i]));
      b = std::max(b, std::abs(longBlocks[0][got[k] + i]));
    }
    EXPECT_NEAR(b, a, 0.02f * a) << k;
  }
}

TEST_F(AudioEngineTest, PlayModeAndMomentaryFollowEachOtherWithoutEchoOrUndo) {
  Install();
  model::SlicePalette& palette = *song->GetSlicePalette();
  corvane::test::ScriptedHostParameter& playMode = parameterHost.Parameter(parameter_id::kPlayMode);
  EXPECT_EQ(playMode.Value(), palette.momentary.Get() ? 1.0f : 0.0f) << "set at the binding";
  SetData("project.sourceSong.slicePalette.Momentary", "true");
  EXPECT_EQ(playMode.Value(), 1.0f);
  const int told = playMode.Notifications();
  SetData("project.sourceSong.slicePalette.Momentary", "false");
  EXPECT_EQ(playMode.Value(), 0.0f);
  EXPECT_EQ(playMode.Notifications(), told + 1);
  adapter.GetMainQueue().Flush();
  EXPECT_FALSE(palette.momentary.Get()) << "no echo of the plug-in's own change";

  const std::size_t steps = Steps();
  parameterHost.Automate(parameter_id::kPlayMode, 1.0f);
  adapter.GetMainQueue().Flush();
  EXPECT_TRUE(palette.momentary.Get());
  parameterHost.Automate(parameter_id::kPlayMode, 0.5f);
  adapter.GetMainQueue().Flush();
  EXPECT_FALSE(palette.momentary.Get()) << "0.5 is not above 0.5";
  EXPECT_EQ(Steps(), steps) << "host changes leave no undo step";
  EXPECT_EQ(playMode.Notifications(), told + 1) << "nor an echo to the host";
  EXPECT_FALSE(model.GetHistory().IsRecordingPaused());
}

TEST_F(AudioEngineTest, RemovingThePaletteDeletesTheSamplerControllerUnderTheAudioLock) {
  int locked = 0;
  engine = MakeEngine([&](std::function<void()> fn) {
    ++locked;
    driver.RunWithAudioLock(std::move(fn));
  });
  driver.Install(engine.get());
  ASSERT_TRUE(engine->HasSamplerController());
  driver.RenderOneBlock({}, 64);
  song->RemoveChildGroup(song->GetSlicePalette());
  EXPECT_EQ(locked, 1);
  EXPECT_FALSE(engine->HasSamplerController());
  EXPECT_EQ(engine->GetSlicePalette(), nullptr);
  EXPECT_EQ(driver.RenderOneBlock({}, 64)[0], std::vector<float>(64, 0.0f));

  // A palette added to a running engine: its controller is prepared, then handed over under the
  // lock, and plays its pads in the next block.
  auto addPalette = [&] {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    auto palette = std::make_unique<model::SlicePalette>();
    for (unsigned i = 0; i < model::SlicePalette::kPadCount; ++i)
      palette->AddChildGroup(std::make_unique<model::SlicePad>());
    song->AddChildGroup(std::move(palette));
  };
  addPalette();
  EXPECT_EQ(locked, 2);
  ASSERT_TRUE(engine->HasSamplerController());
  LaySlice(*song->GetSlicePalette()->GetSlicePad(0), 0.5, 1.5);
  driver.RenderOneBlock({}, 64);
  const auto played = driver.RenderOneBlock({corvane::test::NoteOn(0, 36)}, 512)[0];
  EXPECT_GT(*std::max_element(played.begin(), played.end()), 0.01f);

  // A lock that refuses to run: the controller stays until the engine goes.
  driver.Install(nullptr);
  engine.reset();
  song->RemoveChildGroup(song->GetSlicePalette());
  addPalette();
  engine = MakeEngine([](std::function<void()>) {});
  driver.Install(engine.get());
  song->RemoveChildGroup(song->GetSlicePalette());
  EXPECT_TRUE(engine->HasSamplerController());
  driver.RenderOneBlock({}, 64);
}

TEST_F(AudioEngineTest, UnpreparedOrReleasedRendersSilenceAndPreparationWaitsForTheBlock) {
  engine = MakeEngine();
  // Installed without a preparation: silent.
  EXPECT_FALSE(engine->GetAudio().IsPrepared());
  audio::AudioBuffer buffer(kChannels, 64);
  std::fill_n(buffer.GetChannel(0), 64, 1.0f);
  engine->getNextAudioBlock(audio::AudioBufferView(buffer));
  EXPECT_EQ(buffer.GetChannel(0)[10], 0.0f);
  engine->prepareToPlay(64, kRate);
  EXPECT_TRUE(engine->GetAudio().IsPrepared());
  engine->releaseResources();
  EXPECT_FALSE(engine->GetAudio().IsPrepared());
  std::fill_n(buffer.GetChannel(0), 64, 1.0f);
  engine->getNextAudioBlock(audio::AudioBufferView(buffer));
  EXPECT_EQ(buffer.GetChannel(0)[10], 0.0f);

  // Prepared and released from another thread while blocks run, longer ones included.
  engine->prepareToPlay(64, kRate);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; i < 200; ++i) {
      engine->prepareToPlay(64 + i % 3 * 64, kRate);
      if (i % 2 == 0) engine->releaseResources();
    }
    stop.store(true);
  });
  audio::AudioBuffer longBlock(kChannels, 700);
  while (!stop.load()) engine->getNextAudioBlock(audio::AudioBufferView(longBlock));
  host.join();
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
