// Loading the source song: the decoder by extension, the files refused, what a new file resets,
// the pitch-shifting method of short samples, and loads that replace or end a running analysis.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "corvane/audio/decoder/flac_decoder.h"
#include "corvane/audio/decoder/mp3_decoder.h"
#include "corvane/audio/decoder/ogg_decoder.h"
#include "corvane/engine/juce_decoder.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "song_loading_fixture.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

// Most tests here drive the loader through the commands and model fields the interface uses, while
// its static helpers are called directly. Opening and checking a file is done when the load
// command returns, so status, length and message can be read at once; the analysis then runs on
// the worker and is brought in by pumped ticks. The engine is installed before analysisProgress
// becomes 1, so a test that expects one pumps until then, and a test that expects none pumps for a
// while and looks at the recorded installs.
TEST(SourceSongLoading, ChoosesTheDecoderByTheExtensionWhateverItsCase) {
  TempDir dir;
  const std::string wav = MakeSoxFile(dir, "tone.wav", "-r 44100 -b 16 -c 2", "synth 1 sine 440");
  MustRun("lame --quiet " + Quoted(wav) + " " + Quoted(dir / "tone.MP3"));
  // The format is named outright, so sox does not have to work it out from the oddly cased
  // extension.
  MustRun("sox " + Quoted(wav) + " -t flac " + Quoted(dir / "tone.Flac"));
  MustRun("oggenc -Q -o " + Quoted(dir / "tone.ogg") + " " + Quoted(wav));
  MustRun("sox " + Quoted(wav) + " " + Quoted(dir / "tone.aiff"));
  MustRun("cp " + Quoted(wav) + " " + Quoted(dir / "tone_without_extension"));
  const struct {
    const char* name;
    // A type_info cannot be copied, but the objects typeid refers to last for the whole program,
    // so a reference is enough.
    const std::type_info& type;
    bool valid;
  } cases[] = {
      {"tone.MP3", typeid(audio::MP3Decoder), true},
      {"tone.Flac", typeid(audio::FlacDecoder), true},
      {"tone.ogg", typeid(audio::OGGDecoder), true},
      {"tone.wav", typeid(engine::JuceDecoder), true},
      {"tone.aiff", typeid(engine::JuceDecoder), true},
      // The framework's readers go by the extension: without one, none takes the file.
      {"tone_without_extension", typeid(engine::JuceDecoder), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoder = SourceSongLoader::CreateDecoder(dir / c.name);
    // A decoder comes back even for a file it cannot read; callers have to ask IsValid.
    ASSERT_NE(decoder, nullptr);
    // The pointer is dereferenced because only typeid of a polymorphic object gives the class
    // actually created; typeid of the pointer would give the pointer's own type.
    EXPECT_EQ(typeid(*decoder), c.type);
    EXPECT_EQ(decoder->IsValid(), c.valid);
    // MPEG frames round the length up by up to a frame and the encoder's delay.
    if (c.valid) {
      EXPECT_NEAR(SourceSongLoader::LengthInSeconds(*decoder), 1.0, 0.1);
    }
  }
}

// A decoder that knows its frames but not its rate.
class RatelessDecoder : public audio::AudioDecoder {
 public:
  bool Read(std::int64_t, audio::AudioBufferView) override { return false; }
  std::uint32_t GetLengthInFrames() const override { return 44100; }
  std::int32_t GetBitRate() const override { return 0; }
  std::int32_t GetBitsPerSample() const override { return 16; }
  std::uint32_t GetNumChannels() const override { return 2; }
  double GetSampleRate() const override { return 0.0; }
  bool IsValid() const override { return true; }
};

TEST(SourceSongLoading, ARateOfZeroCountsAsNoLength) {
  // Divided as they stand, 44100 frames at a rate of 0.0 would be infinitely long. The expected 0
  // keeps such a value away from the length check and the song.
  EXPECT_EQ(SourceSongLoader::LengthInSeconds(RatelessDecoder()), 0.0);
}

TEST(SourceSongLoading, RefusesWhatCannotBePlayedAndTakesThirtyMinutesExactly) {
  TempDir dir;
  corvane::test::WriteFile(dir / "x.mp3", "This is a text file, not an MPEG stream.\n");
  // Thirty minutes are 1800 s, here 14400000 frames; a low rate and one channel keep the file
  // small. The longer file has 800 frames more, so the limit itself is accepted and a tenth of a
  // second past it is not.
  MustRun("sox -n -r 8000 -c 1 " + Quoted(dir / "exactly.flac") + " trim 0 1800");
  MustRun("sox -n -r 8000 -c 1 " + Quoted(dir / "longer.flac") + " trim 0 1800.1");
  const struct {
    const char* name;
    ContentStatus status;
    const char* message;
    double length;
  } cases[] = {
      {"x.mp3", ContentStatus::UNSUPPORTED, SourceSongLoader::kUnsupportedText, 0.0},
      {"longer.flac", ContentStatus::UNSUPPORTED, SourceSongLoader::kTooLongText, 0.0},
      {"exactly.flac", ContentStatus::NORMAL, "", 1800.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shell for each case, so that no status message or install is left from the one before.
    SongLoading shell(dir);
    shell.Load(dir / c.name);
    // A refused file still leaves a song in the project, which carries the status.
    ASSERT_NE(shell.Song(), nullptr);
    EXPECT_EQ(shell.Song()->contentStatus.Get(), c.status);
    EXPECT_EQ(shell.StatusText(), c.message);
    // The length of a refused file stays 0, even where it could be measured as 1800.1 s.
    EXPECT_EQ(shell.Song()->length.Get(), c.length);
    EXPECT_EQ(shell.loader->GetAnalysis().IsRunning(), c.status == ContentStatus::NORMAL);
    if (c.status != ContentStatus::NORMAL) {
      EXPECT_EQ(shell.model.GetApplication().statusMessage.Get().type, "Error");
      // Ticks a while before looking, since an engine would be installed on a later tick and not
      // during the load.
      shell.PumpFor(std::chrono::milliseconds(50));
      EXPECT_TRUE(shell.engines.installs.empty());
    }
  }
}

TEST(SourceSongLoading, GivesShortSamplesAndShort808sTheResamplerAndKeepsARestoredMethod) {
  TempDir dir;
  // The cases bracket two limits: an ordinary sample stops being short somewhere between 2 and 5
  // s, and one named 808 somewhere between 5 and 12 s. Kick at 5 s shows that the name alone makes
  // the difference there.
  const struct {
    const char* name;
    double seconds;
    audio::PitchShiftingMethod method;
  } cases[] = {
      {"Snare.wav", 2.0, audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE},
      {"Kick 808.wav", 5.0, audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE},
      {"Kick.wav", 5.0, audio::PitchShiftingMethod::VORN},
      {"Long Kick 808.wav", 12.0, audio::PitchShiftingMethod::VORN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeSoxFile(dir, c.name, "-r 44100 -c 2",
                                         "synth " + std::to_string(c.seconds) + " sine 60");
    SongLoading shell(dir);
    shell.Load(path);
    ASSERT_TRUE(shell.PumpUntilAnalysed());
    EXPECT_EQ(shell.Song()->pitchShiftingMethod.Get(), c.method);
    EXPECT_FALSE(shell.Song()->isLoadingNewFile.Get());

    // Restored, the song keeps whatever method its project holds.
    shell.Song()->pitchShiftingMethod.Set(audio::PitchShiftingMethod::RESAMPLER, nullptr);
    const std::string state = shell.model.SaveState();
    SongLoading restored(dir);
    ASSERT_TRUE(restored.model.RestoreState(state).replaced);
    ASSERT_TRUE(restored.PumpUntilAnalysed());
    // Plain RESAMPLER is a method that none of the cases gets as a new file, so applying the rule
    // again on restore would show for each of them.
    EXPECT_EQ(restored.Song()->pitchShiftingMethod.Get(), audio::PitchShiftingMethod::RESAMPLER);
  }
}

TEST(SourceSongLoading, TellsAn808NameByItsWholeName) {
  // Another digit next to 808 makes it a different number, as in TR8080 and 1808, while letters,
  // spaces and dashes may touch it.
  const struct {
    const char* name;
    bool is808;
  } cases[] = {{"808", true},     {"Kick 808", true}, {"808 Kick", true}, {"Kick-808-b", true},
               {"Kick808", true}, {"TR8080", false},  {"1808", false},    {"Kick", false},
               {"80 8", false},   {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SourceSongLoader::IsNamed808(c.name), c.is808);
  }
}

TEST(SourceSongLoading, ASecondLoadAbortsTheFirstAnalysisAndOnlyItsEngineIsInstalled) {
  TempDir dir;
  // The first file is long enough to be still in analysis when the second load comes, and differs
  // in length, so that the recorded frames tell the two apart.
  const std::string first = MakeSoxFile(dir, "first.wav", "-r 44100 -c 2", "synth 240 pinknoise");
  const std::string second = MakeSoxFile(dir, "second.wav", "-r 44100 -c 2", "synth 3 sine 220");
  SongLoading shell(dir);
  shell.Load(first);
  // Waits until the first pass is really under way. The song is fetched anew at each step and no
  // reference to it is held across the second load.
  ASSERT_TRUE(shell.PumpUntil([&] { return shell.Song()->analysisProgress.Get() > 0.0; }));
  shell.Load(second);
  EXPECT_EQ(shell.Song()->analysisProgress.Get(), 0.0);  // the second one starts from 0
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  // An engine for the aborted file would come after the second has finished, so the count is taken
  // only after some more ticks.
  shell.PumpFor(std::chrono::milliseconds(200));
  ASSERT_EQ(shell.engines.installs.size(), 1u);
  EXPECT_EQ(shell.engines.installs[0].cacheName, second);
  // 3 s at 44100 Hz are 132300 frames; the first file would have had 10584000.
  EXPECT_EQ(shell.engines.installs[0].frames, 3u * 44100u);
  EXPECT_EQ(shell.currentCache.GetName(), second);
  EXPECT_EQ(shell.Song()->file.Get(), second);
}

TEST(SourceSongLoading, EjectingDuringTheAnalysisLeavesNoEngineAndNoCompletion) {
  TempDir dir;
  const std::string path = MakeSoxFile(dir, "long.wav", "-r 44100 -c 2", "synth 240 pinknoise");
  SongLoading shell(dir);
  shell.Load(path);
  ASSERT_TRUE(shell.PumpUntil([&] { return shell.Song()->analysisProgress.Get() > 0.0; }));
  shell.Command("application.project", "EjectSourceSong");
  // The eject takes effect inside the command: song and running analysis are gone before any tick.
  EXPECT_EQ(shell.Song(), nullptr);
  EXPECT_FALSE(shell.loader->GetAnalysis().IsRunning());
  shell.PumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(shell.engines.installs.empty());
  EXPECT_FALSE(shell.engines.engine);
  // A lower bound, as the test does not depend on how often the engine is taken out, only on its
  // being gone at the end.
  EXPECT_GE(shell.engines.removals, 1);
  // The cache is as empty as the fixture made it; nothing of the half-read file stays.
  EXPECT_EQ(shell.currentCache.GetLengthInFrames(), 0u);
}

// A project whose song held slices, a playhead, a key and regions of a longer file that has gone.
std::string ProjectOfAMissingLongerFile(const TempDir& dir, const std::string& missing) {
  SongLoading shell(dir);
  const std::string path = MakeSoxFile(dir, "ten.wav", "-r 44100 -c 2", "synth 10 sine 330");
  shell.Load(path);
  // EXPECT, because gtest's fatal checks cannot be used in a function that returns a value.
  EXPECT_TRUE(shell.PumpUntilAnalysed());
  model::SourceSong& song = *shell.Song();
  model::SlicePalette& palette = *song.GetSlicePalette();
  // Each slice lasts 2 s, giving 1 … 3, 4 … 6 and 7 … 9, all inside the ten-second file.
  const double starts[] = {1.0, 4.0, 7.0};
  for (unsigned i = 0; i < 3; ++i) {
    auto slice = std::make_unique<model::Slice>();
    slice->startPosition.Set(starts[i], nullptr);
    slice->endPosition.Set(starts[i] + 2.0, nullptr);
    palette.GetSlicePad(i)->AddChildGroup(std::move(slice));
  }
  // Past the end of the five-second file that replaces this one, so a playhead that was kept would
  // point beyond the sound.
  song.playheadPosition.Set(9.0, nullptr);
  song.key.Set(musical_theory::Key(3), nullptr);
  song.sampleRegions.Set({{1.0, 2.0}}, nullptr);
  // Changed last and saved at once: the state then names a file that was never made but still
  // holds the slices, key and regions of the ten-second one.
  song.file.Set(missing, nullptr);
  return shell.model.SaveState();
}

TEST(SourceSongLoading, ANewFileDropsSlicesBeyondItsEndAndResetsPlayheadKeyAndRegions) {
  TempDir dir;
  const std::string state = ProjectOfAMissingLongerFile(dir, dir / "gone.wav");
  const std::string shorter = MakeSoxFile(dir, "five.wav", "-r 44100 -c 2", "synth 5 sine 330");
  SongLoading shell(dir);
  shell.loader->SetRelocationPromptFlag();
  ASSERT_TRUE(shell.model.RestoreState(state).replaced);
  model::SourceSong& song = *shell.Song();
  ASSERT_EQ(song.contentStatus.Get(), ContentStatus::MISSING);
  // The key has come through the restore, so finding it INVALID later is the new file's doing.
  EXPECT_NE(song.key.Get(), musical_theory::Key::INVALID);

  song.file.Set(shorter, nullptr);  // the interface gives the song a new place
  // Setting the path runs the whole load before Set returns, so all the resets can be checked
  // without a tick.
  EXPECT_EQ(song.contentStatus.Get(), ContentStatus::NORMAL);
  EXPECT_EQ(song.length.Get(), 5.0);
  EXPECT_EQ(song.playheadPosition.Get(), 0.0);
  EXPECT_EQ(song.key.Get(), musical_theory::Key::INVALID);
  EXPECT_TRUE(song.sampleRegions.Get().empty());
  std::vector<double> kept;
  song.GetSlicePalette()->ForEachSlice(
      [&](model::Slice& slice) { kept.push_back(slice.startPosition.Get()); });
  EXPECT_EQ(kept, std::vector<double>({1.0}));  // 4 … 6 and 7 … 9 end past 5 s
  ASSERT_TRUE(shell.PumpUntilAnalysed());
  EXPECT_FALSE(shell.loader->IsRelocating());
}

}  // namespace
}  // namespace corvane::quillfin
