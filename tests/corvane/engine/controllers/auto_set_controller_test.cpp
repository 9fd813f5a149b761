/*
 * Checks how AutoSetController fills the 32 slice pads of a model song. The fixture loads a song
 * through the project controller and builds a second auto-set controller on it. The tests then set
 * the song's length, tempo-map text, playhead, regions or cues, run a mode, and read back pads,
 * selection and saved slicer positions. Those positions carry state from a slicer run to later
 * shifts and length changes, so several tests write them directly. Most runs call the controller
 * itself; the undo test sends a command instead. Pads marked as favourites must come through a run
 * unchanged.
 */
#include "corvane/engine/auto_set_controller.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/song_analysis/song_analysis.h"
#include "corvane/metadata/metadata_values.h"
#include "corvane/metadata/tags/flac_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::engine::test {
namespace {

using model::AutoSetMode;
using model::AutoSetSlicerLengthAction;
using model::AutoSetSlicerShiftDirection;
using model::Slice;

// Whether the engine logged the warning.
bool Warned(const corvane::test::LogCapture& log, const std::string& text) {
  // The text must equal a whole logged warning; a part of one does not match.
  const std::vector<std::string> texts = log.Texts(google::GLOG_WARNING, "Engine");
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The song laid out by the project controller, with the auto-set controller its engine makes.
class AutoSetTest : public ControllerTest {
 protected:
  // The file holds nothing but the word RIFF: loading here needs a readable file, not decodable
  // audio. Length and tempo map are therefore set by hand in the tests, starting from an empty
  // map. The auto-set controller is built last because it takes the song that the load created.
  AutoSetTest() {
    const std::string path = folder / "song.wav";
    corvane::test::WriteFile(path, "RIFF");
    EXPECT_TRUE(controller->LoadSourceSong(path));
    Song()->tempoMap.Set("");
    autoSet = std::make_unique<AutoSetController>(*Song());
    autoSet->Connect();
  }
  // The auto-set controller was built on the song, so it goes before the base class destroys the
  // project controller.
  ~AutoSetTest() override { autoSet.reset(); }

  // The length is in seconds; an empty tempo map means a song without beats.
  void SetSong(double length, const std::string& tempo_map) {
    Song()->length.Set(length);
    Song()->tempoMap.Set(tempo_map);
  }
  void SetLength(data::BeatFraction code) { Palette().slicerSliceLength.Set(code); }
  const Slice* SliceOf(unsigned pad) const { return Pad(pad).GetSlice(); }
  // These are boundaries, not slices: n contiguous slices need n + 1 positions, so 32 full pads
  // give 33.
  std::vector<double> Positions() const { return Palette().currentSlicerSlicePositions.Get(); }
  std::vector<int> Selection() const { return Palette().selectedSlices.Get(); }
  // The cue starts of the pads in order; -1 for an empty pad.
  std::vector<double> Starts() const {
    std::vector<double> starts;
    for (unsigned i = 0; i < 32; ++i)
      starts.push_back(SliceOf(i) ? SliceOf(i)->startPosition.Get() : -1.0);
    return starts;
  }
  // Expects the cues on consecutive pads from first_pad and every other pad empty, favourites
  // included. A cue is a slice whose end equals its start. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  void ExpectCues(const std::vector<double>& cues, unsigned first_pad = 0) const {
    for (unsigned i = 0; i < 32; ++i) {
      const Slice* slice = SliceOf(i);
      if (i < first_pad || i >= first_pad + cues.size()) {
        EXPECT_EQ(slice, nullptr) << "pad " << i;
        continue;
      }
      ASSERT_NE(slice, nullptr) << "pad " << i;
      EXPECT_EQ(slice->startPosition.Get(), cues[i - first_pad]) << "pad " << i;
      EXPECT_EQ(slice->endPosition.Get(), cues[i - first_pad]) << "pad " << i;
    }
  }
  // The model of the random positions: sorted canonical draws of two words each.
  static std::vector<double> Draws(std::mt19937& reference, std::size_t count, double length) {
    std::vector<double> draws;
    for (std::size_t i = 0; i < count; ++i) {
      // The two words are drawn in separate statements because their order matters: the first is
      // the low half of a 64-bit number, the second the high half. Dividing by 2^64 gives a value
      // from 0 to 1. With x1 = 0 and x2 = 2^31, u is 0.5, which in a 60 s song is 0.5 * 59.5 =
      // 29.75 s.
      const long double x1 = reference();
      const long double x2 = reference();
      const double u = static_cast<double>((x1 + x2 * 4294967296.0L) / 18446744073709551616.0L);
      draws.push_back(u * (length - 0.5));
    }
    // Sorting comes after all draws, so pads rise in time while the generator still advances by
    // exactly two words per position.
    std::sort(draws.begin(), draws.end());
    return draws;
  }
  Slice& Lay(unsigned pad, double start, double end) { return LaySlice(Pad(pad), start, end); }

  corvane::test::TempDir folder;
  std::unique_ptr<AutoSetController> autoSet;
};

// At 120 BPM a beat lasts 0.5 s, so 10 s hold about twenty beats, too few for 32 pads. The run
// then falls back to free positions, just as it does without a map.
TEST_F(AutoSetTest, RandomDrawsFromTheSeededGeneratorWithoutEnoughBeats) {
  for (const std::string& map : {std::string(), ConstantTempoText(120.0)}) {
    SCOPED_TRACE(map.empty() ? "no map" : "10 s at 120 BPM");
    // A new controller restarts the random sequence, so each pass can be compared with a fresh
    // reference. 5489 is the default seed of std::mt19937.
    autoSet = std::make_unique<AutoSetController>(*Song());
    autoSet->Connect();
    SetSong(map.empty() ? 60.0 : 10.0, map);
    std::mt19937 reference(5489u);
    autoSet->AutoSetSlices(AutoSetMode::RANDOM);
    ExpectCues(Draws(reference, 32, Song()->length.Get()));
    // A second run goes on with the sequence.
    autoSet->AutoSetSlices(AutoSetMode::RANDOM);
    // The reference was passed by reference and has already given 64 words, so these draws begin
    // with the 65th. A controller that reseeded on each run would fail here.
    ExpectCues(Draws(reference, 32, Song()->length.Get()));
  }
}

TEST_F(AutoSetTest, RandomKeepsFavouritesAndSkipsThem) {
  SetSong(30.0, "");
  Lay(0, 1.0, 2.0);
  Pad(0).favourite.Set(true);
  Lay(7, 3.0, 4.0);
  Pad(7).favourite.Set(true);
  std::mt19937 reference(5489u);
  autoSet->AutoSetSlices(AutoSetMode::RANDOM);
  // Only 30 positions are drawn for the 30 free pads. Drawing 32 and dropping two would give other
  // values after sorting.
  const std::vector<double> draws = Draws(reference, 30, 30.0);
  std::size_t next = 0;
  for (unsigned i = 0; i < 32; ++i) {
    ASSERT_NE(SliceOf(i), nullptr);
    if (i == 0 || i == 7) {
      EXPECT_EQ(SliceOf(i)->startPosition.Get(), i == 0 ? 1.0 : 3.0);
      EXPECT_EQ(SliceOf(i)->endPosition.Get(), i == 0 ? 2.0 : 4.0);
    } else {
      // The index moves on only at free pads: pads 1 to 6 take draws 0 to 5, and pad 8 takes draw
      // 6.
      EXPECT_EQ(SliceOf(i)->startPosition.Get(), draws[next++]);
    }
  }
}

// Both lengths get a single cue at 0 although the map has beats. Pad 0 is an empty favourite, so
// it stays empty and the cue goes to pad 1, the first free pad. The slice laid on pad 5 must be
// gone, which shows that free pads are cleared first.
TEST_F(AutoSetTest, RandomOnAShortSongLaysOneCueAtTheStart) {
  for (double length : {3.5, 1.0}) {
    SetSong(length, ConstantTempoText(120.0));
    Lay(5, 0.5, 1.0);
    Pad(0).favourite.Set(true);
    autoSet->AutoSetSlices(AutoSetMode::RANDOM);
    ExpectCues({0.0}, 1);
    Pad(0).favourite.Set(false);
  }
}

// 60 s at 120 BPM have 121 beats, far more than the pads need, so beats are picked instead of free
// positions. The set keeps its 32 entries only if no beat was taken twice.
TEST_F(AutoSetTest, RandomTakesDistinctKeptBeatsWhenThereAreEnough) {
  SetSong(60.0, ConstantTempoText(120.0));
  autoSet->AutoSetSlices(AutoSetMode::RANDOM);
  const std::vector<double> starts = Starts();
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
  EXPECT_EQ(std::set<double>(starts.begin(), starts.end()).size(), 32u);
  for (unsigned i = 0; i < 32; ++i) {
    ASSERT_NE(SliceOf(i), nullptr);
    const double start = starts[i];
    EXPECT_EQ(SliceOf(i)->endPosition.Get(), start);
    EXPECT_LE(start, 59.5);
    // Multiples of 0.5 are exact in binary, so the remainder can be compared with zero without a
    // tolerance.
    EXPECT_EQ(std::fmod(start, 0.5), 0.0) << "on a beat: " << start;
  }
}

// The playhead at 10.03 s snaps to the beat at 10.0 s. No length is set, and the 0.5 s steps show
// that the palette starts with one beat.
TEST_F(AutoSetTest, SlicerLaysContiguousBeatsFromTheSnappedPlayhead) {
  SetSong(60.0, ConstantTempoText(120.0));
  Song()->playheadPosition.Set(10.03);
  autoSet->AutoSetSlices(AutoSetMode::SLICER);
  const std::vector<double> positions = Positions();
  ASSERT_EQ(positions.size(), 33u);
  for (unsigned j = 0; j < 32; ++j) {
    ASSERT_NE(SliceOf(j), nullptr);
    EXPECT_DOUBLE_EQ(SliceOf(j)->startPosition.Get(), 10.0 + 0.5 * j);
    EXPECT_EQ(SliceOf(j)->startPosition.Get(), positions[j]);
    // Both ends come from the same saved boundary, so the comparison is exact and neighbouring
    // slices have neither gap nor overlap.
    EXPECT_EQ(SliceOf(j)->endPosition.Get(), positions[j + 1]) << "contiguous";
  }
}

// From 10.0 s in steps of 0.5 s, the six boundaries 10.0 to 12.5 make five slices. The next one,
// 13.0, lies in the last half second of the 13.2 s song and is left out.
TEST_F(AutoSetTest, SlicerLaysOnlyWhatFitsBeforeTheEnd) {
  SetSong(13.2, ConstantTempoText(120.0));
  Song()->playheadPosition.Set(10.0);
  autoSet->AutoSetSlices(AutoSetMode::SLICER);
  EXPECT_EQ(Positions().size(), 6u);
  for (unsigned j = 0; j < 32; ++j) EXPECT_EQ(SliceOf(j) != nullptr, j < 5) << j;

  // Now not even one slice fits after the playhead at 10.0 s. The free pads are emptied all the
  // same, but the earlier saved positions stay, so a run without slices does not overwrite them.
  Song()->length.Set(10.8);
  Palette().currentSlicerSlicePositions.Set({1.0, 2.0});
  autoSet->AutoSetSlices(AutoSetMode::SLICER);
  EXPECT_EQ(Positions(), (std::vector<double>{1.0, 2.0}));
  for (unsigned j = 0; j < 32; ++j) EXPECT_EQ(SliceOf(j), nullptr) << "free pads were cleared";
}

TEST_F(AutoSetTest, SlicerLengthsFollowTheTable) {
  // The longest setting needs 32 * 16 beats * 0.5 s = 256 s, so a 600 s song leaves room for pad
  // 31 at every length.
  SetSong(600.0, ConstantTempoText(120.0));
  const double beats[] = {0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 8, 16};
  for (int code = 0; code < 9; ++code) {
    SetLength(static_cast<data::BeatFraction>(code));
    autoSet->AutoSetSlices(AutoSetMode::SLICER);
    ASSERT_NE(SliceOf(31), nullptr) << code;
    EXPECT_DOUBLE_EQ(SliceOf(31)->endPosition.Get() - SliceOf(31)->startPosition.Get(),
                     beats[code] * 0.5)
        << code;
    // A beat has 960 ticks: code 0, a sixteenth of a beat, gives 60 ticks and code 8, sixteen
    // beats, gives 15360.
    EXPECT_EQ(*AutoSetController::SlicerStepTicks(code),
              static_cast<std::int64_t>(beats[code] * 960));
  }
  corvane::test::LogCapture log;
  SetLength(static_cast<data::BeatFraction>(9));
  // The model stores the code 9 unchanged, so it is the controller that has to reject it. The pads
  // filled by the last loop pass are empty afterwards: the run clears them even when the length is
  // refused.
  ASSERT_EQ(static_cast<int>(Palette().slicerSliceLength.Get()), 9);
  Palette().currentSlicerSlicePositions.Set({});
  autoSet->AutoSetSlices(AutoSetMode::SLICER);
  EXPECT_TRUE(Warned(log, "The iterator for slicer length must be valid!"));
  EXPECT_TRUE(Positions().empty());
  EXPECT_EQ(SliceOf(0), nullptr);
  EXPECT_FALSE(AutoSetController::SlicerStepTicks(9).has_value());
  EXPECT_FALSE(AutoSetController::SlicerStepTicks(-1).has_value());
}

// Both ends of a region count, so 10 to 11 s gives three beats and 2 to 4 s gives five. With
// enough pads the cues follow the order of the regions, not of time.
TEST_F(AutoSetTest, FoundSamplesAreTheBeatsInsideTheRegions) {
  SetSong(60.0, ConstantTempoText(120.0));
  Song()->sampleRegions.Set({{10.0, 11.0}, {2.0, 4.0}});
  autoSet->AutoSetSlices(AutoSetMode::FIND_SAMPLES);
  ExpectCues({10.0, 10.5, 11.0, 2.0, 2.5, 3.0, 3.5, 4.0});

  const std::set<double> candidates{10.0, 10.5, 11.0, 2.0, 2.5, 3.0, 3.5, 4.0};
  // Four free pads are fewer than the eight candidates. The run then takes four different ones and
  // lays them in rising time, whichever region they come from.
  for (unsigned i = 4; i < 32; ++i) Pad(i).favourite.Set(true);
  autoSet->AutoSetSlices(AutoSetMode::FIND_SAMPLES);
  std::vector<double> starts = Starts();
  starts.resize(4);
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
  EXPECT_EQ(std::set<double>(starts.begin(), starts.end()).size(), 4u);
  for (double start : starts) EXPECT_EQ(candidates.count(start), 1u) << start;
}

// Each pad gets the source's offset plus its own entry in the table, and a pad whose sum leaves
// -24 to 24 stays empty. Pad 0 gives 5 - 26 = -21; pad 27 gives 5 + 19 = 24, still allowed, and
// from pad 28 on the sum is too high. The source pad is free too and ends up with a shifted copy.
TEST_F(AutoSetTest, KeyShiftTransposesTheSelectedSliceOverThePads) {
  SetSong(60.0, ConstantTempoText(120.0));
  Slice& source = Lay(5, 2.0, 3.0);
  source.keySemitoneOffset.Set(5.0);
  source.level.Set(-6.0);
  source.reverse.Set(true);
  Palette().selectedSlices.Set({5});
  autoSet->AutoSetSlices(AutoSetMode::KEY_SHIFT_PAD);
  for (unsigned i = 0; i < 32; ++i) {
    const Slice* slice = SliceOf(i);
    if (i >= 28) {
      EXPECT_EQ(slice, nullptr) << i;
      continue;
    }
    ASSERT_NE(slice, nullptr) << i;
    EXPECT_EQ(slice->keySemitoneOffset.Get(), 5.0 + AutoSetController::kKeyShiftOffsets[i]);
    EXPECT_EQ(slice->startPosition.Get(), 2.0);
    EXPECT_EQ(slice->endPosition.Get(), 3.0);
    EXPECT_EQ(slice->level.Get(), -6.0);
    EXPECT_TRUE(slice->reverse.Get());
  }
  EXPECT_EQ(SliceOf(0)->keySemitoneOffset.Get(), -21.0);
  EXPECT_EQ(SliceOf(27)->keySemitoneOffset.Get(), 24.0);
  EXPECT_EQ(Selection(), std::vector<int>{16});
}

TEST_F(AutoSetTest, KeyShiftKeepsTheSelectionOfAFavouriteKeyboardPad) {
  SetSong(60.0, "");
  Lay(5, 2.0, 3.0);
  Pad(5).favourite.Set(true);
  // Setting the keyboard pad also selects it, as the next line checks; the selection is what names
  // the source slice. Because the source is a favourite, its own offset of 0 is kept and the
  // selection does not move to pad 16.
  Palette().keyboardModeIndex.Set(5);
  ASSERT_EQ(Selection(), std::vector<int>{5});
  autoSet->AutoSetSlices(AutoSetMode::KEY_SHIFT_PAD);
  EXPECT_EQ(Selection(), std::vector<int>{5});
  EXPECT_EQ(SliceOf(0), nullptr) << "-26 lies outside the range";
  EXPECT_EQ(SliceOf(31), nullptr) << "26 lies outside the range";
  ASSERT_NE(SliceOf(1), nullptr);
  EXPECT_EQ(SliceOf(1)->keySemitoneOffset.Get(), -24.0);
  EXPECT_EQ(SliceOf(5)->startPosition.Get(), 2.0) << "the favourite keeps its own";
  EXPECT_EQ(SliceOf(5)->keySemitoneOffset.Get(), 0.0);
}

// The number of selected pads decides, not their content: pad 3 has no slice here and still
// enables the mode.
TEST_F(AutoSetTest, KeyShiftIsEnabledWhileOnePadIsSelected) {
  const auto enabled = [this] {
    return Palette().IsAutoSetModeEnabled(AutoSetMode::KEY_SHIFT_PAD);
  };
  EXPECT_FALSE(enabled());
  Palette().selectedSlices.Set({3});
  EXPECT_TRUE(enabled());
  Palette().selectedSlices.Set({3, 8});
  EXPECT_FALSE(enabled());
  Palette().selectedSlices.Set({8});
  EXPECT_TRUE(enabled());
  // Nothing selected: a key-shift run changes nothing.
  Palette().selectedSlices.Set({});
  // This slice would vanish if the pads were cleared before the controller looked for a source.
  Lay(9, 1.0, 2.0);
  autoSet->AutoSetSlices(AutoSetMode::KEY_SHIFT_PAD);
  EXPECT_NE(SliceOf(9), nullptr);
}

// A FLAC file whose cue points the metadata writer stored, decoded into a cache as the shell
// does, with the metadata read from the file.
TEST_F(AutoSetTest, MixdeskLaysTheFileCuesOnTheirPads) {
  const std::string path = folder / "cues.flac";
  ASSERT_EQ(corvane::test::Run("sox -n -r 8000 -c 1 '" + path + "' synth 5 sine 440"), 0);
  {
    metadata::MetadataValues values;
    // The tags are read first so that writing them back changes the cues and keeps the rest.
    ASSERT_TRUE(metadata::FlacFile(path).Read(values));
    const auto cue = [](std::int32_t start, Color colour) {
      metadata::Cue c;
      c.marker.start = start;
      c.marker.colour = colour;
      return c;
    };
    // Starts are in milliseconds and the index is the pad: 1500 on index 0 becomes 1.5 s on pad 0.
    // Index 33 has no pad, since the last one is 31, and 6000 lies past the end of a 5 s song.
    values.cues[0] = cue(1500, Color(255, 0, 0));
    values.cues[2] = cue(2000, Color(0, 255, 0));
    values.cues[3] = cue(250, Color(0, 0, 255));
    values.cues[7] = cue(6000, Color(0, 0, 255));  // past the song's end
    values.cues[33] = cue(100, Color(0, 0, 255));
    ASSERT_TRUE(metadata::FlacFile(path).Write(values));
  }
  const auto decoder = audio::CreateDecoder(path);
  ASSERT_TRUE(decoder != nullptr && decoder->IsValid());
  std::unique_ptr<audio::AudioCache> cache = audio::SongAnalysis::MakeCache(path, *decoder);
  auto values = std::make_unique<metadata::MetadataValues>();
  ASSERT_TRUE(metadata::FlacFile(path).Read(*values));
  cache->SetMetadata(std::move(values));
  // The song holds a plain pointer and the cache is local to this test, so the pointer is set back
  // to null at the end, before the cache is destroyed.
  Song()->audioCache = cache.get();
  SetSong(5.0, "");

  Lay(2, 4.0, 4.5);
  Pad(2).favourite.Set(true);
  Lay(9, 1.0, 2.0);
  autoSet->AutoSetSlices(AutoSetMode::MIXDESK);
  ASSERT_NE(SliceOf(0), nullptr);
  EXPECT_EQ(SliceOf(0)->startPosition.Get(), 1.5);
  EXPECT_EQ(SliceOf(0)->endPosition.Get(), 1.5);
  EXPECT_EQ(SliceOf(0)->color.Get(), Color(255, 0, 0));
  EXPECT_EQ(SliceOf(2)->startPosition.Get(), 4.0) << "a favourite's cue is dropped";
  ASSERT_NE(SliceOf(3), nullptr);
  EXPECT_EQ(SliceOf(3)->startPosition.Get(), 0.25);
  EXPECT_EQ(SliceOf(3)->color.Get(), Color(0, 0, 255));
  // Pads 1, 4 and 31 have no cue, the cue of pad 7 is past the end, and pad 9 loses the slice laid
  // before the run.
  for (unsigned i : {1u, 4u, 7u, 9u, 31u}) EXPECT_EQ(SliceOf(i), nullptr) << i;

  // A negative start from the tags is skipped too; the other cues keep their pads.
  auto negative = std::make_unique<metadata::MetadataValues>(*cache->GetMetadata());
  metadata::Cue before;
  before.marker.start = -20;
  negative->cues[1] = before;
  cache->SetMetadata(std::move(negative));
  autoSet->AutoSetSlices(AutoSetMode::MIXDESK);
  EXPECT_EQ(SliceOf(1), nullptr);
  EXPECT_NE(SliceOf(0), nullptr);
  EXPECT_NE(SliceOf(3), nullptr);
  Song()->audioCache = nullptr;
}

// Six boundaries 0.5 s apart move by three steps, 1.5 s: the front goes from 10.0 to 11.5 forward
// and to 8.5 backward. The window is set again in between because a shift saves the new positions.
TEST_F(AutoSetTest, ShiftMovesTheWindowByHalfItsSlices) {
  SetSong(60.0, ConstantTempoText(120.0));
  const std::vector<double> window{10.0, 10.5, 11.0, 11.5, 12.0, 12.5};
  Palette().currentSlicerSlicePositions.Set(window);
  autoSet->ShiftSlicerSlices(AutoSetSlicerShiftDirection::FORWARD);
  ASSERT_FALSE(Positions().empty());
  EXPECT_EQ(Positions().front(), 11.5);
  EXPECT_EQ(SliceOf(0)->startPosition.Get(), 11.5);

  Palette().currentSlicerSlicePositions.Set(window);
  autoSet->ShiftSlicerSlices(AutoSetSlicerShiftDirection::BACKWARD);
  EXPECT_EQ(Positions().front(), 8.5);

  // Less than one step from the start: nothing moves.
  Palette().currentSlicerSlicePositions.Set({0.3, 0.8, 1.3});
  const std::vector<double> starts = Starts();
  autoSet->ShiftSlicerSlices(AutoSetSlicerShiftDirection::BACKWARD);
  EXPECT_EQ(Positions(), (std::vector<double>{0.3, 0.8, 1.3}));
  EXPECT_EQ(Starts(), starts);

  corvane::test::LogCapture log;
  // One boundary gives no step width, so the shift only warns and leaves the pads as they were.
  Palette().currentSlicerSlicePositions.Set({4.0});
  autoSet->ShiftSlicerSlices(AutoSetSlicerShiftDirection::FORWARD);
  EXPECT_TRUE(Warned(log, "Insufficient saved slice positions to perform slicer shift."));
  EXPECT_EQ(Starts(), starts);
}

// At either end of the table the code stays put and nothing is sliced again: pad 0 remains empty
// although saved positions exist.
TEST_F(AutoSetTest, LengthChangesStopAtTheEndsOfTheTable) {
  SetSong(60.0, ConstantTempoText(120.0));
  Palette().currentSlicerSlicePositions.Set({10.0, 10.5});
  SetLength(data::BeatFraction::SIXTEEN_BEATS);
  autoSet->ChangeSlicerLength(AutoSetSlicerLengthAction::INCREMENT);
  EXPECT_EQ(Palette().slicerSliceLength.Get(), data::BeatFraction::SIXTEEN_BEATS);
  EXPECT_EQ(SliceOf(0), nullptr);
  SetLength(static_cast<data::BeatFraction>(0));
  autoSet->ChangeSlicerLength(AutoSetSlicerLengthAction::DECREMENT);
  EXPECT_EQ(static_cast<int>(Palette().slicerSliceLength.Get()), 0);
  EXPECT_EQ(SliceOf(0), nullptr);

  // A longer length re-slices from the first saved position.
  SetLength(data::BeatFraction::ONE_BEAT);
  // One beat is code 4, so the next is code 5, two beats. At 120 BPM that makes a slice of 1 s,
  // from 10.0 to 11.0.
  autoSet->ChangeSlicerLength(AutoSetSlicerLengthAction::INCREMENT);
  EXPECT_EQ(static_cast<int>(Palette().slicerSliceLength.Get()), 5);
  ASSERT_NE(SliceOf(0), nullptr);
  EXPECT_EQ(SliceOf(0)->startPosition.Get(), 10.0);
  EXPECT_EQ(SliceOf(0)->endPosition.Get(), 11.0);

  // Without saved positions only the length changes.
  Palette().ClearAvailablePads(data::CallerID());
  Palette().currentSlicerSlicePositions.Set({});
  autoSet->ChangeSlicerLength(AutoSetSlicerLengthAction::DECREMENT);
  EXPECT_EQ(Palette().slicerSliceLength.Get(), data::BeatFraction::ONE_BEAT);
  EXPECT_EQ(SliceOf(0), nullptr);
}

TEST_F(AutoSetTest, EveryModeLeavesFavouritesAlone) {
  SetSong(60.0, ConstantTempoText(120.0));
  Song()->sampleRegions.Set({{2.0, 4.0}});
  for (AutoSetMode mode : {AutoSetMode::RANDOM, AutoSetMode::SLICER, AutoSetMode::FIND_SAMPLES,
                           AutoSetMode::KEY_SHIFT_PAD, AutoSetMode::MIXDESK}) {
    SCOPED_TRACE(model::AutoSetModeToDisplayName(mode));
    // Pad 6 is no favourite at this point, so each mode starts from the same layout: the favourite
    // on pad 6 and one selected slice on pad 2.
    Palette().ClearAvailablePads(data::CallerID());
    Pad(6).RemoveAllChildGroups();
    Lay(6, 7.25, 8.0).keySemitoneOffset.Set(3.0);
    Pad(6).favourite.Set(true);
    Lay(2, 1.0, 1.5);
    Palette().selectedSlices.Set({2});
    autoSet->AutoSetSlices(mode);
    ASSERT_NE(SliceOf(6), nullptr);
    EXPECT_EQ(SliceOf(6)->startPosition.Get(), 7.25);
    EXPECT_EQ(SliceOf(6)->endPosition.Get(), 8.0);
    EXPECT_EQ(SliceOf(6)->keySemitoneOffset.Get(), 3.0);
    // The selection may change with the mode, but a selected pad must hold a slice afterwards.
    for (int index : Selection()) EXPECT_NE(SliceOf(static_cast<unsigned>(index)), nullptr);
    Pad(6).favourite.Set(false);
  }
}

TEST_F(AutoSetTest, ARunIsOneUndoStepAndKeepsOnlyFilledPadsSelected) {
  SetSong(3.0, ConstantTempoText(120.0));
  Lay(4, 1.0, 2.0);
  Palette().selectedSlices.Set({0, 4});
  Palette().autoSetModeState.Set(AutoSetMode::RANDOM);
  const std::string before = Stored(Palette());
  const std::size_t steps = Steps();
  // The command carries no mode; it uses the one stored in autoSetModeState. The 3 s song gets its
  // single cue on pad 0, which was selected while empty and so stays selected.
  ASSERT_EQ(Run("project.sourceSong.slicePalette", "AutoSetSlices").type,
            data::CommandResponse::SUCCESS);
  ExpectCues({0.0});
  EXPECT_EQ(Selection(), std::vector<int>{0}) << "pad 4 was emptied";
  EXPECT_EQ(Steps(), steps + 1);
  ASSERT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(Stored(Palette()), before);
}

TEST_F(AutoSetTest, TheBeatCacheParsesOnlyAChangedText) {
  SetSong(60.0, ConstantTempoText(120.0));
  autoSet->AutoSetSlices(AutoSetMode::RANDOM);
  // The pointer serves only as an identity: the same address after further runs means the text was
  // not parsed again. 60 s at 120 BPM give 121 beats because both 0 s and 60 s count; at 60 BPM
  // there are 61.
  const musical_theory::TempoMap* parsed = autoSet->GetBeatCache().tempoMap.get();
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(autoSet->GetBeatCache().beats.size(), 121u);
  autoSet->AutoSetSlices(AutoSetMode::SLICER);
  autoSet->AutoSetSlices(AutoSetMode::RANDOM);
  EXPECT_EQ(autoSet->GetBeatCache().tempoMap.get(), parsed);
  Song()->tempoMap.Set(ConstantTempoText(60.0));
  autoSet->AutoSetSlices(AutoSetMode::RANDOM);
  EXPECT_NE(autoSet->GetBeatCache().tempoMap.get(), parsed);
  EXPECT_EQ(autoSet->GetBeatCache().beats.size(), 61u);
  // While editing, the edit-mode map counts.
  Song()->editModeTempoMap.Set(ConstantTempoText(120.0));
  Song()->beatgridEditModeOn.Set(true);
  autoSet->AutoSetSlices(AutoSetMode::RANDOM);
  EXPECT_EQ(autoSet->GetBeatCache().tempoMapText, Song()->editModeTempoMap.Get());
  EXPECT_EQ(autoSet->GetBeatCache().beats.size(), 121u);
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
