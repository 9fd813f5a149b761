#pragma once
// An instance's model with one loaded song, its sampler controller (the song's audio in slot 32)
// and metronome driven block by block in the shell's order, the song's host parameters over a
// scripted host, and the song's connection, as the sampler controller builds it; plus pads that
// tell the connection their own values.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/host_transport.h"
#include "corvane/model/host.h"
#include "corvane/engine/metronome_controller.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/engine/source_song_connection.h"
#include "corvane/log/realtime_log.h"
#include "corvane/model/model_fixture.h"
#include "support/audio_files.h"
#include "support/block_driver.h"
#include "support/scripted_parameter_host.h"
#include "support/scripted_play_head.h"

namespace corvane::quillfin::engine::test {

using audio::StandardSampleDefinition;

constexpr double kRate = 48000.0;
constexpr int kBuses = 17;
constexpr int kBlock = 512;

// A pad's connection as far as the song's rules reach it: its own key shift and stretch.
struct FakePad : SongPadLink {
  explicit FakePad(int index) : pad(index) {}
  int GetPad() const override { return pad; }
  bool HoldsSlice() const override { return holdsSlice; }
  double GetSlicePlaybackSpeed() const override { return stretch; }
  void SetStretchFromKeyShift() override { ++stretchesDerived; }
  double GetOwnKeyShift() const override { return keyShift; }
  double GetOwnStretch() const override { return stretch; }
  int pad;
  bool holdsSlice = true;
  double keyShift = 0.0;
  double stretch = 1.0;
  int stretchesDerived = 0;
};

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
    parameters = adapter.get();
    distributor.SetMapping(MidiDistributor::GenericKeyboard());
    controller = std::make_unique<SamplerController>(kBuses, distributor, &metronome);
    driver = std::make_unique<corvane::test::BlockDriver>(*controller, distributor, &metronome,
                                                          kRate, 2 * kBuses);
    driver->Prepare(4096);
  }
  ~SongConnectionTest() override {
    Disconnect();
    log::DrainRealtimeLog();
  }

  static const corvane::test::TempDir& Dir() {
    static corvane::test::TempDir dir;
    return dir;
  }
  // Four seconds of 48 kHz stereo noise.
  static std::shared_ptr<audio::AudioCache>& Noise() {
    static std::shared_ptr<audio::AudioCache> cache = corvane::test::LoadWavIntoCache(
        corvane::test::MakeSoxFile(Dir(), "noise.wav", "-r 48000 -b 32 -e floating-point -c 2",
                                   "synth 4 whitenoise gain -6"));
    return cache;
  }

  // The song's audio in slot 32 as the controller adds it; the song's "Length" set to it.
  void LoadSongAudio(std::shared_ptr<audio::AudioCache> cache) {
    auto sample = std::make_shared<audio::AudioCacheSample>(cache, GetExtendedSampleDefinition());
    sample->id = SamplerController::kSongSlot;
    sample->nominalNote = sample->lowNote = sample->highNote = SamplerController::kSongNote;
    sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
    songSample = sample;
    controller->GetAudio().AddSample(sample, SamplerController::kSongSlot);
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.length.Set(cache->Duration());
  }

  // The song as it was before it was connected: method, tempo and sync, without undo steps.
  void Prepare(audio::PitchShiftingMethod method, double originalBpm, bool sync = false) {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.syncToHost.Set(sync);
    song.pitchShiftingMethod.Set(method);
    song.originalBpm.Set(originalBpm);
    song.bpm.Set(originalBpm);
  }

  SourceSongConnection::Context MakeContext() {
    SourceSongConnection::Context context;
    context.controller = controller.get();
    context.parameters = parameters;
    context.actionList = &model.GetHistory();
    context.controllerId = &controllerId;
    return context;
  }

  // Builds the connection as the controller's Connect does, then one block and one timer tick.
  void Connect() {
    if (!songSample) LoadSongAudio(Noise());
    connection =
        std::make_unique<SourceSongConnection>(song, *song.GetSlicePalette(), MakeContext());
    for (FakePad& pad : pads) connection->AddSliceConnection(&pad);
    connection->BindAudioParameters();
    transport.AddListener(&connection->GetAudio());
    Block();
  }

  // As the controller's message side lets go of the connection.
  void Disconnect() {
    if (connection) transport.RemoveListener(&connection->GetAudio());
    connection.reset();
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

  model::SourceSong& song;
  data::CallerID controllerId;
  MidiDistributor distributor;
  model::Host host;
  HostTransport transport{host};
  // The host's play head, read before every block once hostPlays is set.
  corvane::test::ScriptedPlayHead head;
  bool hostPlays = false;
  corvane::test::ScriptedParameterHost hostSide;
  std::unique_ptr<PluginParameterAdapter> adapter;
  PluginParameterAdapter* parameters = nullptr;
  std::shared_ptr<audio::AudioCache> click;
  MetronomeController metronome;
  std::unique_ptr<SamplerController> controller;
  std::unique_ptr<corvane::test::BlockDriver> driver;
  std::shared_ptr<audio::AudioCacheSample> songSample;
  std::vector<FakePad> pads;
  std::unique_ptr<SourceSongConnection> connection;
};

}  // namespace corvane::quillfin::engine::test
