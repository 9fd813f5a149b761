#pragma once
// An instance's model with one loaded song, its sampler controller (the song's audio in slot 32)
// and metronome driven block by block in the shell's order, the song's host parameters over a
// scripted host, and the song's connection as the sampler controller builds it when it binds the
// song.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/host_transport.h"
#include "corvane/engine/metronome_controller.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/engine/sampler_controller/sampler_controller_fixture.h"
#include "corvane/engine/source_song_connection.h"
#include "corvane/log/realtime_log.h"
#include "corvane/model/host.h"
#include "corvane/model/model_fixture.h"
#include "support/audio_files.h"
#include "support/block_driver.h"
#include "support/scripted_parameter_host.h"
#include "support/scripted_play_head.h"

namespace corvane::quillfin::engine::test {

using audio::StandardSampleDefinition;

constexpr int kBuses = 17;
constexpr int kBlock = 512;

// The song's host parameters with the ranges the shell gives them.
inline PluginParameterDefinitions SongParameterDefinitions() {
  using corvane::test::MakeParameterDefinition;
  return {MakeParameterDefinition(parameter_id::kPlaySourceSong, 0, 1),
          MakeParameterDefinition(parameter_id::kSourceSongKeySemitoneOffset, -24, 24, 0, 1),
          MakeParameterDefinition(parameter_id::kSourceSongDetune, -50, 50),
          MakeParameterDefinition(parameter_id::kSourceSongBpm, 0, 1),
          MakeParameterDefinition(parameter_id::kSourceSongSyncToHost, 0, 1, 1, 1),
          MakeParameterDefinition(parameter_id::kSourceSongSeek, 0, 100),
          MakeParameterDefinition(parameter_id::kGlideDuration, 0, 5),
          MakeParameterDefinition(parameter_id::kGlideMode, 0, 1, 0, 1)};
}

class SongConnectionTest : public model::test::ModelTest {
 protected:
  SongConnectionTest()
      : song(AddSong()),
        adapter(std::make_unique<PluginParameterAdapter>(SongParameterDefinitions(), hostSide)),
        click(corvane::test::MakeNoiseCache(960, kRate, 9)),
        metronome(MetronomeController::Sounds{click, click}) {
    distributor.SetMapping(MidiDistributor::GenericKeyboard());
  }
  ~SongConnectionTest() override {
    Disconnect();
    log::DrainRealtimeLog();
  }

  // The sampler controller tests' files: a temporary folder and four seconds of sox noise.
  static const corvane::test::TempDir& Dir() { return SamplerControllerTest::Dir(); }
  static std::shared_ptr<audio::AudioCache>& Noise() { return SamplerControllerTest::Noise(); }

  // The song's decoded audio, as the next controller gets it; the song's "Length" set to it.
  void LoadSongAudio(std::shared_ptr<audio::AudioCache> cache) {
    audioCache = std::move(cache);
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.length.Set(audioCache->Duration());
  }

  // The song as it was before it was connected: method, tempo and sync, without undo steps.
  void Prepare(audio::PitchShiftingMethod method, double originalBpm, bool sync = false) {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.syncToHost.Set(sync);
    song.pitchShiftingMethod.Set(method);
    song.originalBpm.Set(originalBpm);
    song.bpm.Set(originalBpm);
  }

  SamplerController::Bindings MakeBindings() {
    SamplerController::Bindings bindings;
    bindings.audioCache = audioCache;
    bindings.sourceSong = &song;
    bindings.slicePalette = song.GetSlicePalette();
    bindings.project = &project;
    bindings.groupFactory = &model.GetFactory();
    bindings.actionList = &model.GetHistory();
    bindings.parameterAdapter = adapter.get();
    bindings.hostTransport = &transport;
    return bindings;
  }

  // Builds the sampler controller, which connects the song, then one block and one timer tick.
  void Connect() {
    if (!audioCache) LoadSongAudio(Noise());
    controller =
        std::make_unique<SamplerController>(kBuses, distributor, &metronome, MakeBindings());
    connection = controller->GetMain().GetSourceSongConnection();
    driver = std::make_unique<corvane::test::BlockDriver>(*controller, distributor, &metronome,
                                                          kRate, 2 * kBuses);
    driver->Prepare(4096);
    Block();
    songSample = std::dynamic_pointer_cast<audio::AudioCacheSample>(
        sampler().FindSample(SamplerController::kSongSlot));
    ASSERT_TRUE(songSample);
  }

  // As the controller's message side lets go of the connection.
  void Disconnect() {
    songSample.reset();
    driver.reset();
    controller.reset();
    connection = nullptr;
  }

  // One block as the shell runs it: the host's play head read (once the test plays the host),
  // then the controller's block (its queued commands first). Block adds the timer's drain.
  std::vector<std::vector<float>> RenderBlock() {
    StepTransport();
    return driver->RenderOneBlock({}, kBlock);
  }
  void Block() {
    RenderBlock();
    TimerBeforeController();
    driver->Timer();
  }
  // Renders frames in blocks, with timer ticks, reading the play head before every block.
  std::vector<std::vector<float>> Render(std::int64_t frames) {
    driver->beforeBlock = [this](std::int64_t) { StepTransport(); };
    driver->onTimer = [this] { TimerBeforeController(); };
    std::vector<std::vector<float>> out = driver->Render({}, frames, kBlock);
    driver->beforeBlock = nullptr;
    driver->onTimer = nullptr;
    return out;
  }
  // Before the engine renders: the play head (while the host plays), then the parameter
  // callbacks of the audio thread.
  void StepTransport() {
    if (hostPlays) {
      transport.ProcessBlock(head);
      head.Advance(kBlock);
    }
    adapter->GetAudioQueue().Flush();
  }
  // The timer's part before the controller's queue: the host group and the message-thread
  // parameter callbacks.
  void TimerBeforeController() {
    transport.GetMain().OnTimer();
    adapter->GetMainQueue().Flush();
  }
  // The host moves a parameter (in its own units).
  void Automate(const char* id, float value) { hostSide.Automate(id, value); }
  corvane::test::ScriptedHostParameter& HostParameter(const char* id) {
    return hostSide.Parameter(id);
  }

  double SongValue(StandardSampleDefinition::Parameter parameter) const {
    return songSample->values[parameter];
  }
  audio::Sampler& sampler() { return controller->GetAudio().GetSampler(); }
  // The controller's identity: its playhead reports are written under it.
  const data::CallerID* ControllerId() const { return &controller->GetCallerId(); }
  // Lays a slice on a pad with its own key shift and stretch, before the song connects.
  model::Slice& LayPadSlice(unsigned pad, double keyShift, double stretch) {
    model::Slice& slice = LaySlice(*song.GetSlicePalette()->GetSlicePad(pad), 0.5, 1.5);
    const data::ScopedRecordingPause pause(&model.GetHistory());
    slice.keySemitoneOffset.Set(keyShift);
    slice.playbackSpeed.Set(stretch);
    return slice;
  }

  model::SourceSong& song;
  MidiDistributor distributor;
  model::Host host;
  HostTransport transport{host};
  // The host's play head, read before every block once hostPlays is set.
  corvane::test::ScriptedPlayHead head;
  bool hostPlays = false;
  corvane::test::ScriptedParameterHost hostSide;
  std::unique_ptr<PluginParameterAdapter> adapter;
  std::shared_ptr<audio::AudioCache> audioCache;
  std::shared_ptr<audio::AudioCache> click;
  MetronomeController metronome;
  std::unique_ptr<SamplerController> controller;
  std::unique_ptr<corvane::test::BlockDriver> driver;
  std::shared_ptr<audio::AudioCacheSample> songSample;
  SamplerController::SourceSongConnection* connection = nullptr;
};

}  // namespace corvane::quillfin::engine::test
