/*
 * Builds the project from the inside out: the song is filled while detached, takes the metronome
 * and then the palette, whose pads each own one slice, and moves into the project last. Values are
 * constants or come from loop indexes, so equal calls give equal content and saved texts can be
 * compared byte for byte. Tests rely on details such as the colour of pad 0 and the reversed pad
 * 9.
 */
#pragma once
// A full project for the stored-state tests and benchmarks: 32 distinct slices, favourites, a
// reversed slice, many regions, a 128-marker tempo map, a non-ASCII name and a Windows path.

#include <string>
#include <vector>

#include "corvane/model/instance_model.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model::test {

inline SourceSong& FillFullProject(Project& project, int regions = 1000) {
  auto song = std::make_unique<SourceSong>();
  // The escapes spell UTF-8 sequences of two and three bytes. No escape may be followed directly
  // by a hex digit, which would be read as part of it.
  song->name.Set("Bj\xC3\xB6rk \xE2\x80\x93 \xC3\x86r\xC3\xB8 \xE6\x9D\xB1\xE4\xBA\xAC");
  song->artist.Set("Ana \"Q\" \\ Lu");
  song->file.Set("C:\\Users\\Ana\\Music\\Song (live).flac");
  song->originalBpm.Set(123.456);
  song->bpm.Set(98.25);
  song->length.Set(245.5);
  song->playheadPosition.Set(12.0625);
  song->keySemitoneOffset.Set(-3);
  song->keyCentOffset.Set(12.5);
  song->syncToHost.Set(false);
  song->key.Set(musical_theory::Key::C_MINOR);
  song->analysisProgress.Set(1.0);
  song->glideDuration.Set(0.3);
  song->glideMode.Set(audio::GlideMode::SUSTAIN);
  musical_theory::TempoMap map(120.0, 0.25, musical_theory::TimeSignature());
  // The constructor supplies the first marker and the loop 127 more. The last lies at 127 * 1.9 =
  // 241.3, below the length of 245.5.
  for (int i = 1; i < 128; ++i) map.AddTempoMarker(i * 1.9, 120.0 + (i % 9) * 0.7, 0.25);
  song->tempoMap.Set(SourceSong::SerializeTempoMap(&map));
  song->downbeatIndex.Set(2);
  std::vector<SourceSong::Region> list;
  // Region 0 runs from 0.013 to 0.117 and region 1 starts at 0.213, so neighbours do not overlap.
  for (int i = 0; i < regions; ++i) list.push_back({i * 0.2 + 0.013, i * 0.2 + 0.117});
  song->sampleRegions.Set(list);
  song->pitchShiftingMethod.Set(audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE);
  song->viewPosition.Set(33.3);
  song->viewDetail.Set(114.0);
  auto metronome = std::make_unique<Metronome>();
  metronome->enabled.Set(true);
  song->AddChildGroup(std::move(metronome));
  auto palette = std::make_unique<SlicePalette>();
  palette->momentary.Set(false);
  palette->autoSetModeState.Set(AutoSetMode::SLICER);
  palette->slicerSliceLength.Set(data::BeatFraction::TWO_BEATS);
  palette->currentSlicerSlicePositions.Set({1.0, 2.5, 4.0});
  palette->keyboardModeIndex.Set(7);
  palette->selectedParameterTab.Set(1u);
  for (unsigned i = 0; i < SlicePalette::kPadCount; ++i) {
    auto pad = std::make_unique<SlicePad>();
    pad->favourite.Set(i % 5 == 0);
    auto slice = std::make_unique<Slice>();
    slice->startPosition.Set(i * 7.25 + 0.1);
    slice->endPosition.Set(i * 7.25 + 3.3);
    // With i up to 31 the casts lose nothing: i * 8 ends at 248 and i * 3 at 93. Pad 0 gets (0,
    // 255, 0).
    slice->color.Set(Color(static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 3)));
    slice->keySemitoneOffset.Set(static_cast<double>(i % 7) - 3.0);
    slice->playbackSpeed.Set(0.5 + i * 0.05);
    slice->level.Set(-6.0 + i * 0.25);
    slice->attack.Set(i * 0.01);
    slice->release.Set(i * 0.02);
    slice->filterFrequency.Set(200.0 + i * 100.0);
    slice->outputChannel.Set(i % 16);
    // Replaces the computed 65.35 and 68.55 with a start that lies behind the end.
    if (i == 9) {
      slice->reverse.Set(true);
      slice->startPosition.Set(80.0);
      slice->endPosition.Set(70.5);
    }
    pad->AddChildGroup(std::move(slice));
    palette->AddChildGroup(std::move(pad));
  }
  song->AddChildGroup(std::move(palette));
  project.velocitySensitive.Set(true);
  project.quantize.Set(true);
  return *project.AddChildGroup(std::move(song));
}

}  // namespace corvane::quillfin::model::test
