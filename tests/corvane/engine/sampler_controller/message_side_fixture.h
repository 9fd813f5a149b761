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

namespace corvane::quillfin::engine::test {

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
    return bindings;
  }
  // The controller as the engine builds it when the palette is there, prepared for 4096 frames.
  void Build() {
    controller = std::make_unique<SamplerController>(17, distributor, nullptr, MakeBindings());
    driver =
        std::make_unique<corvane::test::BlockDriver>(*controller, distributor, nullptr, kRate, 34);
    driver->Prepare(4096);
    // The shell's step: the playhead into the song while it is not scrubbed.
    driver->setPlayheadPosition = [this](double seconds, const data::CallerID& caller) {
      if (!song.isScrubbing.Get()) song.playheadPosition.Set(seconds, &caller);
    };
  }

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
  std::unique_ptr<SlicePaletteController> paletteController;
  std::unique_ptr<SamplerController> controller;
  std::unique_ptr<corvane::test::BlockDriver> driver;
};

}  // namespace corvane::quillfin::engine::test
