#pragma once
// A sampler controller bound to an instance's model as the audio engine binds it: a song of 4 s
// of sox-made noise with its palette of 32 pads and its metronome, the palette's controller that
// lays new slices, and the block driver with the shell's timer.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corvane/engine/slice_connection.h"
#include "corvane/engine/slice_palette_controller.h"
#include "corvane/engine/source_song_values.h"
#include "corvane/model/model_fixture.h"
#include "sampler_controller_fixture.h"
#include "support/scripted_parameter_host.h"

namespace corvane::quillfin::engine::test {

// The host parameters the controller binds, with the model's ranges; the triggers and the mode
// continuous, so a test can give them any value.
inline PluginParameterDefinitions ControllerParameterDefinitions() {
  using corvane::test::MakeParameterDefinition;
  PluginParameterDefinitions definitions;
  for (const char* id :
       {parameter_id::kDelete, parameter_id::kSlicerLeft, parameter_id::kSlicerRight,
        parameter_id::kSlicerSizeDown, parameter_id::kSlicerSizeUp, parameter_id::kAutoSet,
        parameter_id::kVoiceMode, parameter_id::kVelocitySensitive})
    definitions.push_back(MakeParameterDefinition(id, 0, 1));
  definitions.push_back(MakeParameterDefinition(parameter_id::kAutoSetMode, 0, 4));
  for (int pad = 0; pad < kPadCount; ++pad) {
    definitions.push_back(MakeParameterDefinition(MakePadKeyShiftParameterId(pad), -24, 24));
    definitions.push_back(MakeParameterDefinition(MakePadStretchParameterId(pad), 0.25f, 4, 1));
    definitions.push_back(MakeParameterDefinition(MakePadFilterParameterId(pad), 0, 1, 0.5f));
    definitions.push_back(MakeParameterDefinition(MakePadLevelParameterId(pad), -12, 12));
    definitions.push_back(MakeParameterDefinition(MakePadAttackParameterId(pad), 0, 10));
    definitions.push_back(MakeParameterDefinition(MakePadReleaseParameterId(pad), 0, 10));
    definitions.push_back(MakeParameterDefinition(MakePadReverseParameterId(pad), 0, 1));
  }
  return definitions;
}

class MessageSideTest : public model::test::ModelTest {
 protected:
  MessageSideTest() : song(AddSong()), palette(*song.GetSlicePalette()) {
    distributor.SetMapping(MidiDistributor::GenericKeyboard());
    paletteController = std::make_unique<SlicePaletteController>(palette);
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.length.Set(4.0);
  }
  ~MessageSideTest() override {
    driver.reset();
    controller.reset();
    paletteController.reset();
    log::DrainRealtimeLog();
  }

  static std::shared_ptr<audio::AudioCache> Noise() { return SamplerControllerTest::Noise(); }

  SamplerController::Bindings MakeBindings() {
    SamplerController::Bindings bindings;
    bindings.audioCache = Noise();
    bindings.sourceSong = &song;
    bindings.slicePalette = &palette;
    bindings.project = &project;
    bindings.groupFactory = &model.GetFactory();
    bindings.actionList = &model.GetHistory();
    bindings.parameterAdapter = &adapter;
    return bindings;
  }
  // The controller as the engine builds it when the palette is there, prepared for 4096 frames.
  void Build() {
    controller = std::make_unique<SamplerController>(17, distributor, nullptr, MakeBindings());
    driver =
        std::make_unique<corvane::test::BlockDriver>(*controller, distributor, nullptr, kRate, 34);
    driver->Prepare(4096);
    driver->flushAudioParameters = [this] { adapter.GetAudioQueue().Flush(); };
    driver->flushMainParameters = [this] { adapter.GetMainQueue().Flush(); };
    // The shell's step: the playhead into the song while it is not scrubbed.
    driver->setPlayheadPosition = [this](double seconds, const data::CallerID& caller) {
      if (!song.isScrubbing.Get()) song.playheadPosition.Set(seconds, &caller);
    };
  }

  // Pad 2 (0.5 s to 3 s) and the song playing together, polyphonically, started by one block.
  void StartSongAndPad() {
    palette.polyphonicMode.Set(true);
    Lay(2, 0.5, 3.0);
    Build();
    audio().Push(&SamplerController::Audio::PadOn, &audio(), SamplerController::kSongSlot, 1.0f);
    ASSERT_EQ(OnPalette("PadOn", R"({"slice_index": 2})").type, data::CommandResponse::SUCCESS);
    Block();
  }

  // A host parameter as the host sees it, and the host's automation of it.
  corvane::test::ScriptedHostParameter& Host(const std::string& id) { return host.Parameter(id); }
  void Automate(const std::string& id, float value) { host.Automate(id, value); }

  model::SlicePad& Pad(int index) { return *palette.GetSlicePad(static_cast<unsigned>(index)); }
  model::Slice& Lay(int pad, double start, double end) { return LaySlice(Pad(pad), start, end); }
  SamplerController::Audio& audio() { return controller->GetAudio(); }
  audio::Sampler& sampler() { return audio().GetSampler(); }
  SamplerController::SliceConnection& Connection(int pad) {
    return controller->GetMain().GetSliceConnection(pad);
  }
  SourceSongValues& SongValues() { return *controller->GetMain().GetSourceSongValues(); }
  // Renders blocks of 512 frames without MIDI; the timer ticks every 4 blocks.
  std::vector<std::vector<float>> Render(std::int64_t frames = 512) {
    return driver->Render({}, frames, 512);
  }
  void Block() { driver->RenderOneBlock({}, 512); }
  double SampleValue(int slot, std::uint32_t parameter) const {
    return controller->GetAudio().GetSampler().FindSample(slot)->values.at(parameter);
  }
  // A data command on the palette, as the editor sends it.
  data::CommandResponse OnPalette(const std::string& name, const std::string& parameters) {
    return Run("project.sourceSong.slicePalette", name, parameters);
  }

  model::SourceSong& song;
  model::SlicePalette& palette;
  MidiDistributor distributor;
  corvane::test::ScriptedParameterHost host;
  PluginParameterAdapter adapter{ControllerParameterDefinitions(), host};
  std::unique_ptr<SlicePaletteController> paletteController;
  std::unique_ptr<SamplerController> controller;
  std::unique_ptr<corvane::test::BlockDriver> driver;
};

}  // namespace corvane::quillfin::engine::test
