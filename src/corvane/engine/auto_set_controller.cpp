/*
 * Answers the palette's auto-set commands by emptying its available pads and laying new slices on
 * them. Connect follows the song's palette, whose callbacks lead into AutoSetSlices,
 * ChangeSlicerLength and ShiftSlicerSlices. These copy the selection before they touch a pad and
 * end in WriteBackSelection, which drops the pads left without a slice. The layers of the beat
 * cache are filled on demand, so UpdateBeatCache has to run before a mode reads them. The slicer's
 * window is kept in the palette as a list of positions, from which a later shift or length change
 * starts.
 */
#include "corvane/engine/auto_set_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/log/channels.h"
#include "corvane/log/log.h"
#include "corvane/metadata/metadata_values.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::engine {

namespace {

using model::AutoSetMode;
using model::SlicePad;

// The slicer's lengths in ticks, 960 to the beat: 1/16 beat up to 16 beats.
constexpr std::int64_t kSlicerStepTicks[] = {60, 120, 240, 480, 960, 1920, 3840, 7680, 15360};
// The slicer's start grid: a sixteenth note.
constexpr std::int64_t kSlicerStartGridTicks = 240;
// Positions stay this far before the song's end.
constexpr double kEndMargin = 0.5;
// RANDOM on a song this short or shorter lays one cue at the start.
constexpr double kShortSongLength = 3.5;

// Picks the first count entries by a partial Fisher-Yates shuffle with the C library's rand().
void ShuffleFirst(std::vector<double>& candidates, std::size_t count) {
  const std::size_t size = candidates.size();
  for (std::size_t i = 0; i < count && i < size; ++i) {
    const auto r = static_cast<std::size_t>(std::rand());
    // Swaps only with entry i or a later one, so earlier picks stay put and no entry is picked
    // twice. With 10 candidates and i = 3, r % 7 gives 0 to 6, which reaches entries 3 to 9.
    std::swap(candidates[i], candidates[i + r % (size - i)]);
  }
}

bool HasSlice(const model::SlicePalette& palette, int index) {
  // Tested before the cast, which would turn -1 into a huge unsigned index.
  if (index < 0) return false;
  const SlicePad* pad = palette.GetSlicePad(static_cast<unsigned>(index));
  return pad != nullptr && pad->GetSlice() != nullptr;
}

}  // namespace

// Indexed by the pad's place in the palette. Pads 15 and 16 both add 0, and the values fall and
// rise from there along the natural minor scale, to 26 semitones either way.
const std::int32_t AutoSetController::kKeyShiftOffsets[32] = {
    -26, -24, -22, -21, -19, -17, -16, -14, -12, -10, -9, -7, -5, -4, -2, 0,
    0,   2,   3,   5,   7,   8,   10,  12,  14,  15,  17, 19, 20, 22, 24, 26};

// The seed is fixed, so each controller draws the same sequence of uniform positions; the shuffles
// use std::rand() and do not depend on it.
AutoSetController::AutoSetController(model::SourceSong& source_song)
    : sourceSong_(source_song), generator_(5489u) {}

// The callbacks capture this, so they are dropped before the members they use are destroyed.
AutoSetController::~AutoSetController() { Disconnect(); }

std::optional<std::int64_t> AutoSetController::SlicerStepTicks(std::int32_t code) {
  // The code is a plain index into the table: 0 gives 60 ticks, 4 gives one beat, 8 gives 15360.
  // For -1 or 9 there is no step, which is how ChangeSlicerLength notices either end of the table.
  if (code < 0 || code >= static_cast<std::int32_t>(std::size(kSlicerStepTicks))) {
    return std::nullopt;
  }
  return kSlicerStepTicks[code];
}

void AutoSetController::Connect() {
  // The palette pointer is set and cleared by these two callbacks; the commands return at once
  // while it is null.
  ConnectChildGroups<model::SlicePalette>(
      sourceSong_, [this](model::SlicePalette& palette) { PaletteAdded(palette); },
      [this](model::SlicePalette&) { slicePalette_ = nullptr; });
}

void AutoSetController::Disconnect() {
  // The pointer is the key to the palette's handles, so it is cleared only after they are dropped.
  if (slicePalette_ != nullptr) DropHandles(slicePalette_);
  DropHandles(&sourceSong_);
  Handles().clear();
  slicePalette_ = nullptr;
}

void AutoSetController::PaletteAdded(model::SlicePalette& palette) {
  slicePalette_ = &palette;
  const data::CallerID* self = &GetCallerID();
  KeepHandle(&palette, palette.AutoSetCallbacks.Add(
                           *this, [this](AutoSetMode mode) { AutoSetSlices(mode); }, self));
  KeepHandle(
      &palette,
      palette.SlicerLengthCallbacks.Add(
          *this, [this](model::AutoSetSlicerLengthAction action) { ChangeSlicerLength(action); },
          self));
  KeepHandle(&palette, palette.SlicerShiftCallbacks.Add(
                           *this,
                           [this](model::AutoSetSlicerShiftDirection direction) {
                             ShiftSlicerSlices(direction);
                           },
                           self));
  KeepHandle(
      &palette,
      palette.selectedSlices.GetTypedCallbacks().Add(
          *this, [this](const std::vector<int>& selection) { SelectionChanged(selection); }, self));
  // Applies the selection the palette already has, so the key-shift mode is right before the
  // selection first changes.
  SelectionChanged(palette.selectedSlices.Get());
}

void AutoSetController::SelectionChanged(const std::vector<int>& selection) {
  if (slicePalette_ == nullptr) return;
  const bool enabled = selection.size() == 1;
  // Writes to the model only when the state differs, so going from one single selected pad to
  // another changes nothing.
  if (enabled != slicePalette_->IsAutoSetModeEnabled(AutoSetMode::KEY_SHIFT_PAD)) {
    slicePalette_->SetAutoSetModeEnabled(AutoSetMode::KEY_SHIFT_PAD, enabled, GetCallerID());
  }
}

void AutoSetController::AutoSetSlices(AutoSetMode mode) {
  if (slicePalette_ == nullptr) return;
  // A copy, because the pads are emptied and refilled before the selection is written back.
  std::vector<int> captured = slicePalette_->selectedSlices.Get();
  // Key shift is kept apart because it must clone its source slice before the pads are cleared;
  // SetKeyShiftSlices does its own clearing.
  if (mode != AutoSetMode::KEY_SHIFT_PAD) {
    slicePalette_->ClearAvailablePads(GetCallerID());
    switch (mode) {
      case AutoSetMode::RANDOM:
        SetRandomSlices();
        break;
      case AutoSetMode::SLICER:
        SetSlicerSlices(sourceSong_.playheadPosition.Get());
        break;
      case AutoSetMode::FIND_SAMPLES:
        SetFoundSampleSlices();
        break;
      case AutoSetMode::MIXDESK:
        SetCuePointSlices();
        break;
      default:
        break;
    }
  } else {
    const int keyboard = slicePalette_->keyboardModeIndex.Get();
    const SlicePad* keyboard_pad =
        keyboard >= 0 ? slicePalette_->GetSlicePad(static_cast<unsigned>(keyboard)) : nullptr;
    // Without a favourite keyboard pad the selection moves to pad 16, whose offset is 0.
    // SetKeyShiftSlices still takes its source from the palette's own selection, not from this
    // copy, and WriteBackSelection drops 16 again if no slice is there.
    if (keyboard_pad == nullptr || !keyboard_pad->favourite.Get()) captured = {16};
    SetKeyShiftSlices();
  }
  WriteBackSelection(std::move(captured));
}

void AutoSetController::WriteBackSelection(std::vector<int> captured) {
  if (slicePalette_ == nullptr) return;
  // The remaining pads keep their order: from {3, 16} with pad 3 emptied, {16} is left. If none
  // still holds a slice, the selection becomes empty.
  captured.erase(std::remove_if(captured.begin(), captured.end(),
                                [this](int index) { return !HasSlice(*slicePalette_, index); }),
                 captured.end());
  if (captured != slicePalette_->selectedSlices.Get()) {
    slicePalette_->selectedSlices.Set(std::move(captured), nullptr);
  }
}

void AutoSetController::UpdateBeatCache(CacheLevel level) {
  BeatCache& cache = beatCache_;
  // In beat grid edit mode the edited map takes the place of the song's own. Entering or leaving
  // that mode rebuilds the cache only if the two texts differ.
  const std::string& text = sourceSong_.beatgridEditModeOn.Get()
                                ? sourceSong_.editModeTempoMap.Get()
                                : sourceSong_.tempoMap.Get();
  if (text != cache.tempoMapText) {
    cache.tempoMapText = text;
    // All layers go stale together, but each has its own flag: a run that needs only the tempo map
    // leaves the beats stale for a later run to build.
    cache.tempoMapStale = cache.beatsStale = cache.regionBeatsStale = true;
  }
  if (cache.tempoMapStale) {
    cache.tempoMap = model::SourceSong::ParseTempoMap(cache.tempoMapText);
    cache.tempoMapStale = false;
  }
  if (level >= BEATS && cache.beatsStale) {
    cache.beats.clear();
    // Without a tempo map the beats stay empty. RANDOM then falls back to uniform draws, or to its
    // single cue on a short song, and FIND_SAMPLES lays nothing.
    if (cache.tempoMap != nullptr) {
      cache.beats = cache.tempoMap->GetBeatTimeStamps(0.0, sourceSong_.length.Get());
    }
    cache.beatsStale = false;
  }
  if (level >= REGION_BEATS && cache.regionBeatsStale) {
    cache.regionBeats.clear();
    for (const auto& region : sourceSong_.sampleRegions.Get()) {
      for (double beat : cache.beats) {
        // Both ends count as inside, so regions of 0 to 4 s and 4 to 8 s each contribute a beat at
        // 4 s.
        if (beat >= region.start && beat <= region.end) cache.regionBeats.push_back(beat);
      }
    }
    cache.regionBeatsStale = false;
  }
}

double AutoSetController::DrawUniform() {
  const double low = static_cast<double>(generator_());
  const double high = static_cast<double>(generator_());
  // Joins the two words into a 64-bit number and divides it by 2^64; a high word of 2^31 with a
  // low word of 0 gives 0.5. The words are drawn in separate statements, which fixes their order.
  const double u = (low + high * 4294967296.0) / 18446744073709551616.0;
  // The sum may round up to 2^64; a position must stay below the end margin.
  return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

void AutoSetController::LaySlice(data::DataGroup& pad, double start, double end) {
  LaySlice(pad, start, end, sourceSong_.GetColourAtPosition(start));
}

void AutoSetController::LaySlice(data::DataGroup& pad, double start, double end, Color colour) {
  auto slice = std::make_unique<model::Slice>();
  // The slice is filled in before the pad takes ownership of it, so it joins the model complete.
  slice->startPosition.Set(start, &GetCallerID());
  slice->endPosition.Set(end, &GetCallerID());
  slice->color.Set(colour, &GetCallerID());
  pad.AddChildGroup(std::move(slice));
}

void AutoSetController::SetRandomSlices() {
  const std::vector<SlicePad*> pads = slicePalette_->GetAvailablePads();
  if (pads.empty()) return;
  const std::size_t n = pads.size();
  UpdateBeatCache(BEATS);
  const double length = sourceSong_.length.Get();
  const double limit = length - kEndMargin;
  std::vector<double> kept = beatCache_.beats;
  // Cuts from the first beat past the limit, which relies on the beats being ascending. In a 10 s
  // song the limit is 9.5 s, and a beat exactly there is kept.
  kept.erase(std::find_if(kept.begin(), kept.end(), [limit](double beat) { return beat > limit; }),
             kept.end());
  std::vector<double> positions;
  // Comes first because the limit is negative for a song shorter than the end margin; only the
  // first pad gets a cue here.
  if (length <= kShortSongLength) {
    positions.push_back(0.0);
  } else if (kept.size() < n) {
    // With fewer beats than pads every position is drawn freely; beats and free positions are not
    // mixed.
    for (std::size_t i = 0; i < n; ++i) positions.push_back(DrawUniform() * limit);
  } else {
    ShuffleFirst(kept, n);
    positions.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Puts the positions back in time order, so that earlier cues land on earlier pads.
  std::sort(positions.begin(), positions.end());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    LaySlice(*pads[i], positions[i], positions[i]);
  }
}

std::optional<std::int64_t> AutoSetController::CurrentSlicerStep() const {
  const auto step =
      SlicerStepTicks(static_cast<std::int32_t>(slicePalette_->slicerSliceLength.Get()));
  if (!step) CORVANE_LOG(WARNING, log::Engine) << "The iterator for slicer length must be valid!";
  return step;
}

void AutoSetController::SetSlicerSlices(double start) {
  const std::vector<SlicePad*> pads = slicePalette_->GetAvailablePads();
  if (pads.empty()) return;
  UpdateBeatCache(TEMPO_MAP);
  const musical_theory::TempoMap* map = beatCache_.tempoMap.get();
  if (map == nullptr) return;
  const std::optional<std::int64_t> step = CurrentSlicerStep();
  if (!step) return;
  const std::int64_t end = map->SecondsToTicks(sourceSong_.length.Get() - kEndMargin);
  const std::optional<std::int64_t> first =
      musical_theory::QuantizeTicks(map->SecondsToTicks(start), kSlicerStartGridTicks, *map, end);
  // Counts whole steps only: from tick 960 to an end at 10000 with a step of 960, 9 slices fit.
  // The test against the end keeps the count from going negative, which the unsigned cast below
  // would turn into a huge number.
  const std::int64_t count = first && *first < end ? (end - *first) / *step : 0;
  const std::size_t slices = std::min(static_cast<std::size_t>(count), pads.size());
  // Leaves before the stored positions are replaced, so the previous window stays on record when
  // nothing fits.
  if (slices == 0) return;
  std::vector<double> bounds;
  // One more bound than slices: neighbours share a bound, so each slice ends exactly where the
  // next begins.
  for (std::size_t j = 0; j <= slices; ++j) {
    bounds.push_back(map->TicksToSeconds(*first + static_cast<std::int64_t>(j) * *step));
  }
  slicePalette_->currentSlicerSlicePositions.Set(bounds, &GetCallerID());
  for (std::size_t j = 1; j <= slices; ++j) LaySlice(*pads[j - 1], bounds[j - 1], bounds[j]);
}

void AutoSetController::SetFoundSampleSlices() {
  UpdateBeatCache(REGION_BEATS);
  std::vector<double> candidates = beatCache_.regionBeats;
  if (candidates.empty()) return;
  const std::vector<SlicePad*> pads = slicePalette_->GetAvailablePads();
  const std::size_t n = pads.size();
  // With 20 beats and 16 pads, 16 beats are picked at random and sorted by time. With no pads the
  // list shrinks to nothing. If all beats fit, they keep their region order.
  if (n < candidates.size()) {
    ShuffleFirst(candidates, n);
    candidates.resize(n);
    std::sort(candidates.begin(), candidates.end());
  }
  for (std::size_t i = 0; i < std::min(n, candidates.size()); ++i) {
    LaySlice(*pads[i], candidates[i], candidates[i]);
  }
}

void AutoSetController::SetKeyShiftSlices() {
  const std::vector<int>& selection = slicePalette_->selectedSlices.Get();
  if (selection.empty()) return;
  const int selected = selection.back();
  if (!HasSlice(*slicePalette_, selected)) return;
  data::DataGroupFactory* factory = sourceSong_.GetFactory();
  if (factory == nullptr) return;
  const model::Slice& selected_slice =
      *slicePalette_->GetSlicePad(static_cast<unsigned>(selected))->GetSlice();
  // The clone must exist before the pads are cleared, since the selected slice may sit on one of
  // them and the reference to it would then dangle.
  const std::unique_ptr<model::Slice> source = selected_slice.Clone(*factory);
  if (source == nullptr) return;
  const double base = source->keySemitoneOffset.Get();
  const auto* prototype = dynamic_cast<const model::Slice*>(factory->GetPrototype("slice"));
  if (prototype == nullptr || prototype->keySemitoneOffset.GetConstraint() == nullptr) return;
  const double minimum = prototype->keySemitoneOffset.GetConstraint()->GetMinimum();
  const double maximum = prototype->keySemitoneOffset.GetConstraint()->GetMaximum();

  slicePalette_->ClearAvailablePads(GetCallerID());
  for (SlicePad* pad : slicePalette_->GetAvailablePads()) {
    const std::uint32_t index = slicePalette_->IndexOfChildGroup(*pad);
    if (index >= std::size(kKeyShiftOffsets)) continue;
    const double key = base + static_cast<double>(kKeyShiftOffsets[index]);
    // A pad whose key leaves the permitted range stays empty; the key is not clamped. NaN needs
    // its own test because both comparisons are false for it. A base of 3 on pad 18, whose offset
    // is 3, gives 6.
    if (std::isnan(key) || key < minimum || key > maximum) continue;
    std::unique_ptr<model::Slice> clone = source->Clone(*factory);
    if (clone == nullptr) continue;
    clone->keySemitoneOffset.Set(key, &GetCallerID());
    pad->AddChildGroup(std::move(clone));
  }
}

void AutoSetController::SetCuePointSlices() {
  const audio::AudioCache* cache = sourceSong_.audioCache;
  if (cache == nullptr) return;
  const std::shared_ptr<const metadata::MetadataValues> values = cache->GetMetadata();
  if (values == nullptr) return;
  const double length = sourceSong_.length.Get();
  for (const auto& [index, cue] : values->cues) {
    // The cue's index is its pad number, so gaps between cues remain as empty pads, and a cue
    // meant for a favourite pad is skipped, not moved to another.
    if (!cue.IsSet() || index >= model::SlicePalette::kPadCount) continue;
    SlicePad* pad = slicePalette_->GetSlicePad(index);
    if (pad == nullptr || pad->favourite.Get()) continue;
    const metadata::Marker& marker = cue.Value().marker;
    const double start = marker.start / 1000.0;
    // A start the file's tags place before the song or past its end lays nothing.
    if (marker.start < 0 || start >= length) {
      CORVANE_LOG(WARNING, log::Engine)
          << "Cue point " << index << " at " << marker.start << " ms lies outside the song";
      continue;
    }
    LaySlice(*pad, start, start, marker.colour);
  }
}

void AutoSetController::ShiftSlicerSlices(model::AutoSetSlicerShiftDirection direction) {
  if (slicePalette_ == nullptr) return;
  UpdateBeatCache(TEMPO_MAP);
  const musical_theory::TempoMap* map = beatCache_.tempoMap.get();
  if (map == nullptr) return;
  const std::optional<std::int64_t> step = CurrentSlicerStep();
  if (!step) return;
  std::vector<int> captured = slicePalette_->selectedSlices.Get();
  const std::vector<double> positions = slicePalette_->currentSlicerSlicePositions.Get();
  if (positions.size() < 2) {
    CORVANE_LOG(WARNING, log::Engine)
        << "Insufficient saved slice positions to perform slicer shift.";
    WriteBackSelection(std::move(captured));
    return;
  }
  const std::int64_t first = map->SecondsToTicks(positions.front());
  const std::int64_t last = map->SecondsToTicks(positions.back());
  const std::int64_t slices = first < last ? (last - first) / *step : 0;
  // Half the window, rounded up: 16 slices move by 8, 3 by 2 and 1 by 1.
  const std::int64_t half = (slices + 1) / 2;
  std::int64_t shift = 0;
  if (direction == model::AutoSetSlicerShiftDirection::BACKWARD) {
    // Goes back at most as many whole steps as lie before the window. With a step of 960 and a
    // start at 1920, a half of 8 is cut to 2 and the window begins at 0.
    if (first >= *step) shift = -*step * std::min(first / *step, half);
  } else if (direction == model::AutoSetSlicerShiftDirection::FORWARD) {
    const std::int64_t limit = map->SecondsToTicks(sourceSong_.length.Get() - kEndMargin);
    // Forward is all or nothing: at least one whole step must remain after the move. From 1920
    // with a limit of 20000 and a step of 960, 18 steps remain, so a half of 8 moves the start to
    // 9600.
    if (first < limit && half < (limit - first) / *step) shift = *step * half;
  }
  if (shift != 0) {
    slicePalette_->ClearAvailablePads(GetCallerID());
    SetSlicerSlices(map->TicksToSeconds(first + shift));
  }
  WriteBackSelection(std::move(captured));
}

void AutoSetController::ChangeSlicerLength(model::AutoSetSlicerLengthAction action) {
  if (slicePalette_ == nullptr) return;
  UpdateBeatCache(TEMPO_MAP);
  const musical_theory::TempoMap* map = beatCache_.tempoMap.get();
  if (map == nullptr) return;
  std::vector<int> captured = slicePalette_->selectedSlices.Get();
  auto code = static_cast<std::int32_t>(slicePalette_->slicerSliceLength.Get());
  if (CurrentSlicerStep()) {
    if (action == model::AutoSetSlicerLengthAction::INCREMENT) ++code;
    if (action == model::AutoSetSlicerLengthAction::DECREMENT) --code;
    const std::optional<std::int64_t> step = SlicerStepTicks(code);
    const std::vector<double> positions = slicePalette_->currentSlicerSlicePositions.Get();
    if (!step) {
      // Already at the longest or the shortest length.
    } else if (positions.empty()) {
      // No window has been laid yet, so only the length for the next slicer run changes.
      slicePalette_->slicerSliceLength.Set(static_cast<data::BeatFraction>(code), &GetCallerID());
    } else {
      const std::int64_t first = map->SecondsToTicks(positions.front());
      const std::int64_t limit = map->SecondsToTicks(sourceSong_.length.Get() - kEndMargin);
      // At least one slice of the new length must fit, or both the length and the present slices
      // stay. From 9600 to a limit of 12000, a step of 1920 is accepted and 3840 is refused.
      if (first < limit && (limit - first) / *step >= 1) {
        // Set before the slices are laid, because SetSlicerSlices reads its step from this
        // property.
        slicePalette_->slicerSliceLength.Set(static_cast<data::BeatFraction>(code), &GetCallerID());
        slicePalette_->ClearAvailablePads(GetCallerID());
        SetSlicerSlices(positions.front());
      }
    }
  }
  WriteBackSelection(std::move(captured));
}

}  // namespace corvane::quillfin::engine
