#pragma once
// An instance's model with a song of 32 pads, its decoded audio (a sox-made 440 Hz tone), the
// host transport, a PLAY_MODE parameter on a scripted host, and the block driver in the shell's
// order; engines are made over all of it as the shell makes them.

#include <cmath>
#include <memory>
#include <vector>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/audio_engine.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/host_transport.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/log/realtime_log.h"
#include "corvane/model/model_fixture.h"
#include "support/audio_files.h"
#include "support/block_driver.h"
#include "support/scripted_parameter_host.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::engine::test {

class AudioEngineTest : public model::test::ModelTest {
 protected:
  static constexpr double kRate = 48000.0;
  static constexpr int kChannels = 34;

  AudioEngineTest()
      : transport(model.GetHost()),
        adapter({corvane::test::MakeParameterDefinition(parameter_id::kPlayMode, 0.0f, 1.0f)},
                parameterHost) {
    distributor.SetMapping(MidiDistributor::GenericKeyboard());
    song = &AddSong();
    driver.Prepare(512);
  }
  ~AudioEngineTest() override {
    driver.Install(nullptr);
    log::DrainRealtimeLog();
  }

  static const corvane::test::TempDir& Dir() {
    static corvane::test::TempDir dir;
    return dir;
  }
  // Three seconds of a 440 Hz sine at half scale, stereo, 48 kHz.
  static const std::shared_ptr<audio::AudioCache>& Tone() {
    static const std::shared_ptr<audio::AudioCache> cache = corvane::test::LoadWavIntoCache(
        corvane::test::MakeSoxFile(Dir(), "tone.wav", "-r 48000 -b 32 -e floating-point -c 2",
                                   "synth 3 sine 440 gain -6"));
    return cache;
  }
  static MetronomeController::Sounds Clicks() {
    return {corvane::test::MakeNoiseCache(960, kRate, 11),
            corvane::test::MakeNoiseCache(960, kRate, 12)};
  }

  std::unique_ptr<AudioEngine> MakeEngine(AudioEngine::RunWithAudioLock lock = {},
                                          std::shared_ptr<audio::AudioCache> song = {}) {
    return std::make_unique<AudioEngine>(
        lock ? std::move(lock) : driver.AudioLockFunction(), 17, song ? std::move(song) : Tone(),
        project, model.GetFactory(), transport, adapter, distributor, model.GetHistory(), Clicks());
  }
  // Makes an engine and installs it in the driver, prepared for 512-frame blocks.
  AudioEngine& Install(std::shared_ptr<audio::AudioCache> song = {}) {
    engine = MakeEngine({}, std::move(song));
    driver.Install(engine.get());
    return *engine;
  }

  // A pad's sample over the tone, as the message side makes it.
  std::shared_ptr<audio::AudioCacheSample> Pad(int pad, double start, double end,
                                               unsigned bus = 0) {
    auto sample = std::make_shared<audio::AudioCacheSample>(Tone(), GetExtendedSampleDefinition());
    sample->id = pad;
    sample->values[audio::StandardSampleDefinition::START_POSITION] = start;
    sample->values[audio::StandardSampleDefinition::END_POSITION] = end;
    sample->outputChannels = {static_cast<std::int32_t>(2 * bus), 2};
    UpdateTriggerRange(*sample, -1);
    keep.push_back(sample);
    return sample;
  }

  void SetScrubbing(bool on) { song->isScrubbing.Set(on, &client); }

  model::SourceSong* song = nullptr;
  HostTransport transport;
  corvane::test::ScriptedParameterHost parameterHost;
  PluginParameterAdapter adapter;
  MidiDistributor distributor;
  corvane::test::BlockDriver driver{distributor, kRate, kChannels};
  std::unique_ptr<AudioEngine> engine;
  std::vector<std::shared_ptr<audio::Sample>> keep;
};

}  // namespace corvane::quillfin::engine::test
