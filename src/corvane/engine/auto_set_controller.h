#pragma once
// Lays slices on the free pads of one song's palette by the five auto-set modes (random cues,
// the slicer's contiguous window, cues on the beats of the sample regions, one slice transposed
// over the pads, the file's own cue points), changes the slicer's length and shifts its window,
// and keeps the key-shift mode enabled exactly while one pad is selected. Every effect is a model
// change, made on the message thread inside the palette's commands.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corvane/core/color.h"
#include "corvane/data/data_connection.h"
#include "corvane/model/auto_set_mode.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::quillfin::model {
class SlicePalette;
class SourceSong;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::engine {

// What the auto-set modes know of the song's beats, rebuilt only when the tempo-map text changes.
struct BeatCache {
  std::string tempoMapText;
  std::unique_ptr<musical_theory::TempoMap> tempoMap;
  // Every beat from 0 to the song's length, ascending.
  std::vector<double> beats;
  // The beats inside the sample regions, region by region.
  std::vector<double> regionBeats;
  bool tempoMapStale = true;
  bool beatsStale = true;
  bool regionBeatsStale = true;
};

class AutoSetController : public data::DataConnection {
 public:
  // How much of the beat cache a run needs.
  enum CacheLevel : int { TEMPO_MAP = 0, BEATS = 1, REGION_BEATS = 2 };

  explicit AutoSetController(model::SourceSong& source_song);
  ~AutoSetController() override;

  // Follows the song's palette and, while it exists, its auto-set lists and its selection.
  void Connect() override;
  void Disconnect() override;

  void AutoSetSlices(model::AutoSetMode mode);
  void ChangeSlicerLength(model::AutoSetSlicerLengthAction action);
  void ShiftSlicerSlices(model::AutoSetSlicerShiftDirection direction);

  const BeatCache& GetBeatCache() const { return beatCache_; }

  // The slicer's step in ticks for a "SlicerSliceLength" code; none outside the table.
  static std::optional<std::int64_t> SlicerStepTicks(std::int32_t code);
  // The semitones the key-shift mode adds on each pad.
  static const std::int32_t kKeyShiftOffsets[32];

 private:
  void PaletteAdded(model::SlicePalette& palette);
  void SelectionChanged(const std::vector<int>& selection);

  void SetRandomSlices();
  void SetSlicerSlices(double start);
  void SetFoundSampleSlices();
  void SetKeyShiftSlices();
  void SetCuePointSlices();
  void UpdateBeatCache(CacheLevel level);

  // One uniform draw in [0, 1) from two words of the generator.
  double DrawUniform();
  // The step of the current slicer length, or none with a warning.
  std::optional<std::int64_t> CurrentSlicerStep() const;
  // Lays a new slice from start to end on the pad, coloured by the song at start.
  void LaySlice(data::DataGroup& pad, double start, double end);
  void LaySlice(data::DataGroup& pad, double start, double end, Color colour);
  // Sets "SelectedSlices" to the captured selection without the emptied pads, when that differs.
  void WriteBackSelection(std::vector<int> captured);

  model::SourceSong& sourceSong_;
  model::SlicePalette* slicePalette_ = nullptr;
  BeatCache beatCache_;
  std::mt19937 generator_;
};

}  // namespace corvane::quillfin::engine
