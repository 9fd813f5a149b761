// An auto-set lays 32 slices in one undo action; undoing it takes them away again. The peer does
// the same appends and removals with the history off.
#include <benchmark/benchmark.h>

#include <memory>

#include "corvane/data/action_list.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model {
namespace {

// The timed loops work on a song whose palette has one empty pad per slice, built here with
// recording paused so that the history starts without it. The model owns the song and the returned
// palette, so the reference must not outlive the model. Each iteration fills the pads and has to
// empty them again, through Undo in one benchmark and by direct removal in the other, or slices
// would pile up from one iteration to the next.
SlicePalette& AddSong(InstanceModel& model) {
  const data::ScopedRecordingPause pause(&model.GetHistory());
  auto song = std::make_unique<SourceSong>();
  song->AddChildGroup(std::make_unique<Metronome>());
  auto palette = std::make_unique<SlicePalette>();
  for (unsigned i = 0; i < SlicePalette::kPadCount; ++i) {
    palette->AddChildGroup(std::make_unique<SlicePad>());
  }
  SlicePalette& laid = *song->AddChildGroup(std::move(palette));
  model.GetProject().AddChildGroup(std::move(song));
  return laid;
}

// Puts one slice on each pad, so the pad count decides how many are laid. Slice 3 runs from 4.5 to
// 5.5 s. The red value ends at 31 * 7 = 217 and still fits a byte.
void LayThirtyTwoSlices(SlicePalette& palette) {
  unsigned i = 0;
  for (SlicePad* pad : palette.GetSlicePads()) {
    auto slice = std::make_unique<Slice>();
    slice->startPosition.Set(i * 1.5);
    slice->endPosition.Set(i * 1.5 + 1.0);
    slice->color.Set(Color(static_cast<std::uint8_t>(i * 7), 40, 200));
    pad->AddChildGroup(std::move(slice));
    ++i;
  }
}

void BM_AutoSetActionThenUndo(benchmark::State& state) {
  InstanceModel model;
  SlicePalette& palette = AddSong(model);
  data::ActionList& history = model.GetHistory();
  for (auto _ : state) {
    const std::int32_t action = history.BeginAction("AutoSetSlices");
    LayThirtyTwoSlices(palette);
    // The action is closed before Undo, which then takes back all the slices as one step.
    history.EndAction(action);
    history.Undo();
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_AutoSetActionThenUndo)->Unit(benchmark::kMicrosecond);

void BM_SameAppendsWithoutHistory(benchmark::State& state) {
  InstanceModel model;
  SlicePalette& palette = AddSong(model);
  // Holds for the rest of the function, so neither the appends nor the removals are recorded.
  const data::ScopedRecordingPause pause(&model.GetHistory());
  for (auto _ : state) {
    LayThirtyTwoSlices(palette);
    for (SlicePad* pad : palette.GetSlicePads()) pad->RemoveAllChildGroups();
  }
  // The 32 is written out here and above, and must follow the number of pads if that changes.
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_SameAppendsWithoutHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::quillfin::model
