// The source song's analysis in the shell: a beatgrid or BPM from the file's tags, what a restored
// song keeps, silence, the progress the timer shows, and results that are never undo steps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "corvane/metadata/blobs/beatgrid_tempo_map.h"
#include "corvane/metadata/tags/flac_file.h"
#include "song_loading_fixture.h"
#include "support/audio_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

using corvane::test::LogCapture;

// A FLAC of 1 kHz clicks at the tempo, the first at offset seconds.
std::string ClickTrack(const TempDir& dir, const std::string& name, double bpm, double offset,
                       int clicks) {
  // At 128 BPM a beat lasts 60 / 128 = 0.46875 s: a click of 0.02 s and 0.44875 s of silence. The
  // tempo must stay below 3000 BPM, or no room is left for the silence.
  const double period = 60.0 / bpm;
  const std::string path = dir / name;
  // sox's repeat counts the extra copies, hence clicks - 1. With 32 clicks and an offset of 0.25 s
  // the file lasts 32 * 0.46875 + 0.25 = 15.25 s. The offset is padded on last, so that it is not
  // repeated with the beat. -D turns dither off and keeps the gaps at digital silence.
  MustRun("sox -D -n -r 44100 -b 16 -c 2 " + Quoted(path) + " synth 0.02 sine 1000 pad 0 " +
          std::to_string(period - 0.02) + " repeat " + std::to_string(clicks - 1) + " pad " +
          std::to_string(offset) + " 0");
  return path;
}

// A failed ASSERT leaves only this helper, and the calling test goes on. Call it before the load,
// which reads the tags.
void Tag(const std::string& path, const metadata::MetadataValues& values) {
  ASSERT_TRUE(metadata::FlacFile(path).Write(values)) << path;
}

TEST(SongAnalysisJob, AStoredBeatgridGivesTheTempoMapWithoutTracking) {
  TempDir dir;
  const std::string path =
      MakeSoxFile(dir, "noise.flac", "-r 44100 -b 16 -c 2", "synth 8 pinknoise");
  const musical_theory::TempoMap stored(97.5, 0.25, musical_theory::DefaultTimeSignature, 0.3);
  metadata::MetadataValues values;
  values.beatgrid = metadata::TempoMapToBeatgrid(stored);
  values.bpm = 150.0;  // a grid wins over a BPM
  Tag(path, values);

  SongLoading shell(dir);
  shell.Load(path);
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  // The expected map goes through the beatgrid and back as the file's grid does, so any rounding
  // of that conversion is on both sides of the comparison.
  const auto expected = metadata::BeatgridToTempoMap(values.beatgrid.Value());
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(shell.Song()->tempoMap.Get(), model::SourceSong::SerializeTempoMap(expected.get()));
  // Both tempo fields follow the grid's 97.5; a 150 in either would mean that the BPM tag had been
  // used.
  EXPECT_EQ(shell.Song()->originalBpm.Get(), 97.5);
  EXPECT_EQ(shell.Song()->bpm.Get(), 97.5);
  // A map made by the analysis is put in the cache as well as in the song.
  ASSERT_NE(shell.currentCache.GetAnalysisData().GetTempoMap(), nullptr);
  EXPECT_EQ(*shell.currentCache.GetAnalysisData().GetTempoMap(), *expected);
  EXPECT_TRUE(shell.currentCache.GetMetadata() != nullptr);
}

TEST(SongAnalysisJob, ATagBpmGivesAConstantTempoFromTheDownbeat) {
  TempDir dir;
  // The first click lies off zero, so a marker merely placed at the start of the file would miss
  // the tolerance below.
  const std::string path = ClickTrack(dir, "clicks.flac", 128.0, 0.25, 32);
  metadata::MetadataValues values;
  values.bpm = 128.0;
  Tag(path, values);
  SongLoading shell(dir);
  shell.Load(path);
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  const auto map = model::SourceSong::ParseTempoMap(shell.Song()->tempoMap.Get());
  ASSERT_NE(map, nullptr);
  // One marker means one tempo for the whole song. Its BPM is the tag's, compared exactly, while
  // its position is found in the audio and may be 30 ms off.
  ASSERT_EQ(map->GetTempoMarkers().size(), 1u);
  EXPECT_EQ(map->GetTempoMarkers()[0].bpm, 128.0);
  EXPECT_NEAR(map->GetTempoMarkers()[0].seconds, 0.25, 0.03);  // on the first click
  EXPECT_EQ(shell.Song()->originalBpm.Get(), 128.0);
  EXPECT_EQ(shell.Song()->bpm.Get(), 128.0);
}

TEST(SongAnalysisJob, SilenceGivesNoTempoMapAndWithATagBpmAMapFromZeroWithAWarning) {
  TempDir dir;
  const std::string silent = dir / "silent.flac";
  MustRun("sox -n -r 44100 -b 16 -c 2 " + Quoted(silent) + " trim 0 6");
  const std::string tagged = dir / "tagged.flac";
  // Copied before the tag is written, so the two files differ in the tag alone and the silent one
  // stays without a BPM.
  MustRun("cp " + Quoted(silent) + " " + Quoted(tagged));
  metadata::MetadataValues values;
  values.bpm = 120.0;
  Tag(tagged, values);
  {
    SCOPED_TRACE("no tag");
    LogCapture log;
    SongLoading shell(dir);
    shell.Load(silent);
    ASSERT_TRUE(shell.PumpUntilAnalysed());
    EXPECT_EQ(shell.Song()->tempoMap.Get(), "");
    EXPECT_EQ(shell.Song()->originalBpm.Get(), 0.0);
    EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                             "[Application] Insufficient analysed data to create tempo map."));
    // Having no tempo is no reason to refuse a file: the engine is installed all the same.
    EXPECT_EQ(shell.engines.installs.size(), 1u);
  }
  {
    SCOPED_TRACE("a tag BPM");
    LogCapture log;
    SongLoading shell(dir);
    shell.Load(tagged);
    ASSERT_TRUE(shell.PumpUntilAnalysed());
    EXPECT_TRUE(
        log.Contains(google::GLOG_WARNING,
                     "[Audio] Could not detect downbeat, setting tempo marker at 0 position."));
    const auto map = model::SourceSong::ParseTempoMap(shell.Song()->tempoMap.Get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetTempoMarkers()[0].seconds, 0.0);
    EXPECT_EQ(map->GetTempoMarkers()[0].bpm, 120.0);
  }
}

TEST(SongAnalysisJob, ARestoredSongWithItsResultsGetsOnlyTheOverview) {
  TempDir dir;
  const std::string path = MakeSoxFile(dir, "song.wav", "-r 44100 -c 2", "synth 6 pinknoise");
  std::string state;
  // The map's 101 BPM, the original BPM of 99 and the key are set by hand after the first
  // analysis, so that a second one writing any of them would show.
  const musical_theory::TempoMap map(101.0, 0.25, musical_theory::DefaultTimeSignature, 0.1);
  {
    SongLoading shell(dir);
    shell.Load(path);
    ASSERT_TRUE(shell.PumpUntilAnalysed());
    model::SourceSong& song = *shell.Song();
    song.tempoMap.Set(model::SourceSong::SerializeTempoMap(&map), nullptr);
    song.originalBpm.Set(99.0, nullptr);
    song.bpm.Set(101.0, nullptr);
    song.key.Set(musical_theory::Key(5), nullptr);
    song.sampleRegions.Set({{0.5, 1.5}, {2.0, 3.0}}, nullptr);
    state = shell.model.SaveState();
  }
  // The first shell is gone by now; only the saved text and the sound file carry over.
  SongLoading shell(dir);
  ASSERT_TRUE(shell.model.RestoreState(state).replaced);
  // The restored song is still read through to the end, because the waveform and the length in the
  // cache are not taken from the project.
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  const model::SourceSong& song = *shell.Song();
  EXPECT_EQ(song.tempoMap.Get(), model::SourceSong::SerializeTempoMap(&map));
  EXPECT_EQ(song.originalBpm.Get(), 99.0);
  EXPECT_EQ(song.bpm.Get(), 101.0);
  EXPECT_EQ(song.key.Get(), musical_theory::Key(5));
  EXPECT_EQ(song.sampleRegions.Get(),
            (std::vector<model::SourceSong::Region>{{0.5, 1.5}, {2.0, 3.0}}));
  EXPECT_EQ(shell.currentCache.GetAnalysisData().GetTempoMap(), nullptr);  // none was made
  EXPECT_FALSE(shell.currentCache.GetOverviewBands(3.0).empty());
  EXPECT_EQ(shell.currentCache.GetLengthInFrames(), 6u * 44100u);
  // A restore and its analysis leave nothing to undo.
  EXPECT_FALSE(shell.model.GetHistory().CanUndo());
  EXPECT_FALSE(shell.Project().undoAvailable.Get());
}

TEST(SongAnalysisJob, AnalysisRisesAtMostOnceATickStaysBelowOneAndIsOneOnlyWithTheEngine) {
  TempDir dir;
  // Ninety seconds make the pass last over several ticks; the test needs at least three values to
  // compare.
  const std::string path = MakeSoxFile(dir, "long.wav", "-r 44100 -c 2", "synth 90 pinknoise");
  SongLoading shell(dir);
  std::vector<std::pair<int, double>> seen;  // (tick, value)
  shell.Load(path);
  model::SourceSong& song = *shell.Song();
  // Added after the load, as there is no song to listen to before it. Values set during the load
  // itself are therefore not in the list.
  const auto handle = song.analysisProgress.GetTypedCallbacks().Add(
      [&](const double& value) { seen.emplace_back(shell.ticks, value); }, nullptr);
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back().second, 1.0);
  // The last value, the 1 checked above, is left out. With (3, 0.2), (7, 0.6), (9, 1.0) the loop
  // sees the first two, so the final 1 may share a tick with the value before it.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(seen[i].second, 1.0);
    // The floor of -1 lets the first value be 0; after that each has to exceed the one before.
    EXPECT_GT(seen[i].second, i == 0 ? -1.0 : seen[i - 1].second);
    if (i > 0) {
      EXPECT_NE(seen[i].first, seen[i - 1].first);  // one change a tick
    }
  }
  ASSERT_EQ(shell.engines.installs.size(), 1u);
  EXPECT_LT(shell.engines.installs[0].analysis, 1.0);  // 1 comes once the engine is in
  EXPECT_FALSE(song.isLoadingNewFile.Get());
}

// A decoder whose reads run out of memory halfway, as a long file at a high rate does.
class ExhaustingDecoder : public audio::AudioDecoder {
 public:
  bool Read(std::int64_t start, audio::AudioBufferView) override {
    // Reads that start below frame 32768 succeed, and the first at or past it throws. That is well
    // inside the 441000 frames reported, so the pass has begun when memory runs out.
    if (start >= 4 * 8192) throw std::bad_alloc();
    return true;
  }
  std::uint32_t GetLengthInFrames() const override { return 44100 * 10; }
  // Uncompressed stereo: 44100 * 16 * 2 bits a second.
  std::int32_t GetBitRate() const override { return 1411200; }
  std::int32_t GetBitsPerSample() const override { return 16; }
  std::uint32_t GetNumChannels() const override { return 2; }
  double GetSampleRate() const override { return 44100.0; }
  bool IsValid() const override { return true; }
};

TEST(SongAnalysisJob, RunningOutOfMemoryInThePassRefusesTheFileWithoutAnException) {
  TempDir dir;
  SongLoading shell(dir);
  // The song is added straight to the project, without the load command, so that the test can hand
  // its own decoder to a job of its own.
  auto song = std::make_unique<model::SourceSong>();
  song->file.Set(dir / "huge.wav", nullptr);
  model::SourceSong& added = *shell.Project().AddChildGroup(std::move(song));
  shell.Tick();
  SongAnalysisJob job(shell.operations, shell.store, &shell.model.GetHistory(),
                      shell.loader->GetCallerID(), {});
  bool ready = false;
  bool failed = false;
  // The capture starts only here, so that messages logged while the song was added do not enter
  // the counts.
  LogCapture log;
  job.PerformAnalysis(
      added, std::make_shared<ExhaustingDecoder>(),
      {[&](std::shared_ptr<audio::AudioCache>, const SongFileMetadata&) { ready = true; },
       [&] { failed = true; }});
  // Waits for either outcome: a wrong success then fails the checks below at once and does not use
  // up the time limit.
  ASSERT_TRUE(shell.PumpUntil([&] { return failed || ready; }));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(ready);
  // A refused file goes back to 0 and does not keep the progress it had reached.
  EXPECT_EQ(added.analysisProgress.Get(), 0.0);
  EXPECT_FALSE(job.IsRunning());
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Audio"), 1);
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Thread"), 0);  // nothing left the work
}

}  // namespace
}  // namespace corvane::quillfin
