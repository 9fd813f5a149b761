// The song analysis of files made by sox: click tracks at 120 and 60 BPM (44.1 and 48 kHz) give
// one steady tempo marker on the clicks, scored by mir_eval; silence gives no tempo map; block
// sizes do not change the results; progress, cancellation, the tag BPM's range and tempo map; and
// the driver's JSON and exit status.
#include "corvane/audio/song_analysis/song_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "support/command_run.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

// The fixtures, each made once by the binary that asks for it, in one folder.
const test::TempDir& FixtureDir() {
  // Created on first use and kept until the program ends, so a path handed out by one test still
  // works in the next.
  static const test::TempDir dir;
  return dir;
}

// A failed ASSERT leaves this function and not its caller. The failure is recorded, and the test
// goes on with a file that may be missing.
void Make(const std::string& command) { ASSERT_EQ(test::Run(command), 0) << command; }

// count 20 ms 1.5 kHz blips, one every period seconds, stereo.
std::string Clicks(int rate, double period, int count, const std::string& name) {
  const std::string blip = FixtureDir() / ("blip_" + name);
  const std::string song = FixtureDir() / name;
  std::ostringstream pad;
  // The blip takes 0.02 s of the period and the silence the rest. For 0.5 s at 44.1 kHz that is
  // 882 + 21168 = 22050 frames, a whole number, so repeating it does not drift.
  pad << period - 0.02;
  Make("sox -D -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + blip +
       "' synth 0.02 sine 1500 vol 0.5 pad 0 " + pad.str());
  // sox's repeat counts the extra plays, hence count − 1: 359 repeats make 360 blips, or 180 s.
  // With -D there is no dither, and the gaps stay digital silence.
  Make("sox -D '" + blip + "' '" + song + "' repeat " + std::to_string(count - 1));
  return song;
}

// Each path is a function-local static, so sox runs when a test first asks for the file, and a run
// of a single test makes just what it uses.
struct Fixtures {
  // 180 s at 120 BPM, 44.1 kHz
  static const std::string& Clicks120() {
    static const std::string path = Clicks(44100, 0.5, 360, "clicks120.wav");
    return path;
  }
  static const std::string& Clicks120At48() {
    static const std::string path = Clicks(48000, 0.5, 360, "clicks120_48k.wav");
    return path;
  }
  // 90 s at 60 BPM
  static const std::string& Clicks60() {
    static const std::string path = Clicks(44100, 1.0, 90, "clicks60.wav");
    return path;
  }
  // 70 s of digital silence
  static const std::string& Silence() {
    static const std::string path = [] {
      const std::string silence = FixtureDir() / "silence.wav";
      // The null input has no end of its own; trim sets the length.
      Make("sox -D -n -r 44100 -c 2 -b 16 '" + silence + "' trim 0 70");
      return silence;
    }();
    return path;
  }
};

// The overview values are in the cache and not in the result, so the two are handed back together.
struct Analysed {
  SongAnalysisResult result;
  std::unique_ptr<AudioCache> cache;
};

// Runs the whole path from file to result: decoder, cache, then analysis. The decoder is destroyed
// on return, while the cache lives on in the returned value.
Analysed Analyse(const std::string& path, SongAnalysisRequest request = {},
                 const SongAnalysis::Progress& progress = {}) {
  // Process-wide setting, made on each call and before CreateDecoder, so that a test does not
  // depend on another having run first.
  SetFrameworkDecoderFactory(&CreateWavFileDecoder);
  const auto decoder = CreateDecoder(path);
  EXPECT_TRUE(decoder != nullptr && decoder->IsValid()) << path;
  Analysed analysed;
  // Without a decoder the caller gets a default result and a null cache, with the failure already
  // recorded above.
  if (decoder == nullptr) return analysed;
  analysed.cache = SongAnalysis::MakeCache(path, *decoder);
  analysed.result = SongAnalysis::Run(*decoder, *analysed.cache, request, progress);
  return analysed;
}

// Every result of two analyses the same: beats, tempo map, key, regions and (unless left out) the
// overview values.
void ExpectSameResults(const Analysed& other, const Analysed& reference, bool overviews = true) {
  // Times and tempo are compared exactly, with no tolerance: a change in the last bit of a double
  // fails.
  EXPECT_EQ(other.result.beatgrid.beats, reference.result.beatgrid.beats);
  EXPECT_EQ(other.result.beatgrid.first, reference.result.beatgrid.first);
  EXPECT_EQ(other.result.beatgrid.last, reference.result.beatgrid.last);
  EXPECT_EQ(other.result.beatgrid.bpm, reference.result.beatgrid.bpm);
  // ASSERT, because the next step dereferences both maps: one null and one set must stop here.
  ASSERT_EQ(other.result.tempoMap == nullptr, reference.result.tempoMap == nullptr);
  if (other.result.tempoMap != nullptr) {
    EXPECT_EQ(*other.result.tempoMap, *reference.result.tempoMap);
  }
  EXPECT_EQ(other.result.key, reference.result.key);
  EXPECT_EQ(other.result.regions, reference.result.regions);
  EXPECT_EQ(other.result.overviewColumns, reference.result.overviewColumns);
  if (!overviews) return;
  const auto overview = [](const AudioCache& cache) {
    // At least one frame, so that an empty overview still has a channel to read and compare.
    AudioBuffer values(1, std::max<std::uint64_t>(cache.GetOverviewLength(), 1));
    AudioBufferView view(values);
    cache.GetOverviewChunkCache().Read(0, view);
    return std::vector<float>(values.GetChannel(0), values.GetChannel(0) + values.GetNumFrames());
  };
  EXPECT_EQ(overview(*other.cache), overview(*reference.cache));
}

// mir_eval's F-measure of the tempo map's beats against clicks every period seconds.
double FMeasure(const musical_theory::TempoMap& map, double period, double seconds) {
  test::TempDir dir;
  std::ofstream reference(dir / "reference.txt"), estimated(dir / "estimated.txt");
  // 17 significant digits carry a double through text without loss.
  reference.precision(17);
  estimated.precision(17);
  // Both periods in use, 0.5 and 1.0, are exact in binary, so the repeated addition gathers no
  // error. 180 s at 0.5 gives 360 times.
  for (double t = 0.0; t < seconds; t += period) reference << t << "\n";
  for (double t : map.GetBeatTimeStamps(0.0, seconds)) estimated << t << "\n";
  // Closed before the script runs, or buffered lines could be missing from what it reads.
  reference.close();
  estimated.close();
  const std::string output = dir / "score.txt";
  EXPECT_EQ(
      test::Run(std::string("/usr/bin/python3 '") + CORVANE_BEAT_SCORE + "' '" +
                (dir / "reference.txt") + "' '" + (dir / "estimated.txt") + "' > '" + output + "'"),
      0);
  // Output that does not start with a number reads as 0 and so fails the caller's lower limit.
  return std::atof(test::ReadFile(output).c_str());
}

// One marker at the wanted tempo on a click, and the beats it gives on the clicks.
void ExpectSteadyClicks(const SongAnalysisResult& result, double period, double seconds,
                        double bpm) {
  // The ASSERTs leave this helper alone; a test that calls it carries on with its own checks.
  ASSERT_TRUE(result.completed);
  ASSERT_NE(result.tempoMap, nullptr);
  const auto& markers = result.tempoMap->GetTempoMarkers();
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_NEAR(markers[0].bpm, bpm, 0.05);
  // std::remainder gives the signed distance to the nearest click. A marker at 0.995 s with period
  // 0.5 gives −0.005 and passes, where fmod would give 0.495.
  EXPECT_LT(std::fabs(std::remainder(markers[0].seconds, period)), 0.015) << markers[0].seconds;
  EXPECT_GE(FMeasure(*result.tempoMap, period, seconds), 0.98);
}

TEST(SongAnalysis, A120BpmClickTrackGivesOneMarkerOnTheClicks) {
  const Analysed analysed = Analyse(Fixtures::Clicks120());
  ExpectSteadyClicks(analysed.result, 0.5, 180.0, 120.0);
  // The beatgrid's tempo lies on a coarse grid and comes out 0.186 too high, while the tempo map
  // above has to be within 0.05 of 120. The two figures are not interchangeable.
  EXPECT_NEAR(analysed.result.beatgrid.bpm, 120.186, 1e-3);  // the lag grid: 172.265625 × 60 / 86
  // The decoded audio is in the cache and so is its overview.
  EXPECT_TRUE(analysed.cache->GetAudioChunkCache().IsComplete());
  // One column is eight overview values, one for each of the bands checked below at both ends of
  // the song.
  EXPECT_EQ(analysed.result.overviewColumns, analysed.cache->GetOverviewLength() / 8);
  EXPECT_EQ(analysed.cache->GetOverviewBands(0.005).size(), 8u);
  EXPECT_EQ(analysed.cache->GetOverviewBands(179.0).size(), 8u);
}

TEST(SongAnalysis, A120BpmClickTrackAt48kHzGivesOneMarkerOnTheClicks) {
  ExpectSteadyClicks(Analyse(Fixtures::Clicks120At48()).result, 0.5, 180.0, 120.0);
}

TEST(SongAnalysis, SixtyBpmClicksDoubleInTheDefaultRangeAndHoldWithATagBpm) {
  const Analysed plain = Analyse(Fixtures::Clicks60());
  ASSERT_NE(plain.result.tempoMap, nullptr);
  // 60 is below the default range of 70 to 180, so the clicks are found at twice their tempo.
  EXPECT_NEAR(plain.result.tempoMap->GetInitialTempo(), 120.0, 1.0);

  SongAnalysisRequest request;
  // The tag moves the search range to around 60, which leaves 120 outside it.
  request.tagBpm = 60;
  const Analysed tagged = Analyse(Fixtures::Clicks60(), request);
  ExpectSteadyClicks(tagged.result, 1.0, 90.0, 60.0);
  EXPECT_NEAR(tagged.result.beatgrid.bpm, 60.0, 0.1);
}

TEST(SongAnalysis, SilenceGivesNoTempoMapAndNoRegions) {
  // Made before the analysis, because the message is logged during the run.
  test::LogCapture log;
  const Analysed analysed = Analyse(Fixtures::Silence());
  // Silence is a finished analysis that found nothing. A null tempo map alone therefore does not
  // mean failure or cancellation; completed tells them apart.
  ASSERT_TRUE(analysed.result.completed);
  EXPECT_EQ(analysed.result.tempoMap, nullptr);
  EXPECT_TRUE(analysed.result.beatgrid.beats.empty());
  EXPECT_TRUE(analysed.result.regions.empty());
  EXPECT_EQ(analysed.result.key, musical_theory::Key::INVALID);
  EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                           "[Application] Insufficient analysed data to create tempo map."));
}

TEST(SongAnalysis, BlockSizesGiveIdenticalResults) {
  const Analysed reference = Analyse(Fixtures::Clicks120());
  SongAnalysisRequest request;
  // Half the default of 8192 frames, so block borders fall at places the reference run does not
  // have.
  request.blockFrames = 4096;
  ExpectSameResults(Analyse(Fixtures::Clicks120(), request), reference);
}

TEST(SongAnalysis, BlocksLongerThanADecoderTakesAreReadWhole) {
  // The FLAC decoder refuses requests above 16384 frames: a longer block still reaches every
  // analyser.
  static const std::string flac = [] {
    const std::string path = FixtureDir() / "clicks120.flac";
    // 20 s are 882000 frames, which is 13 blocks of 65536 and a shorter last one.
    Make("sox -D '" + Fixtures::Clicks120() + "' '" + path + "' trim 0 20");
    return path;
  }();
  test::LogCapture log;
  const Analysed reference = Analyse(flac);
  SongAnalysisRequest request;
  // Four times the FLAC decoder's limit, so one block needs several reads.
  request.blockFrames = 65536;
  const Analysed other = Analyse(flac, request);
  // Goes with the equality check below: a read that was refused and logged would show here even if
  // the results happened to agree.
  EXPECT_EQ(log.Texts(google::GLOG_ERROR, "Audio"), std::vector<std::string>{});
  ASSERT_NE(reference.result.tempoMap, nullptr);
  EXPECT_NEAR(reference.result.tempoMap->GetInitialTempo(), 120.0, 0.5);
  ExpectSameResults(other, reference);
}

// One sample out of full scale (a float file can hold any value) changes nothing but that sample:
// the results equal those of the song with the sample silent (not a number, infinities) or at full
// scale (finite values beyond it), in either channel and at any frame.
TEST(SongAnalysis, ASampleBeyondFullScaleIsTakenAsSilenceOrFullScale) {
  // 24 beats of 0.5 s and 6 chords of 2 s, both 12 s long, are mixed. The beats give the tempo and
  // the plucked chord the key. 32-bit float samples let the test store values that integer samples
  // cannot hold.
  static const std::string song = [] {
    const std::string beat = FixtureDir() / "beat_float.wav";
    const std::string chord = FixtureDir() / "chord_float.wav";
    const std::string path = FixtureDir() / "song_float.wav";
    const std::string format = "-r 44100 -c 2 -b 32 -e float";
    Make("sox -D -n " + format + " '" + beat + "' synth 0.03 sine 1046.5 vol 0.6 pad 0 0.47");
    Make("sox -D -n " + format + " '" + chord + "' synth 2 pluck 110 pluck 130.81 pluck 164.81 " +
         "pluck 220 vol 0.2");
    Make("sox -D '" + beat + "' '" + beat + "s.wav' repeat 23 && sox -D '" + chord + "' '" + chord +
         "s.wav' repeat 5 && sox -D -m '" + beat + "s.wav' '" + chord + "s.wav' '" + path + "'");
    return path;
  }();
  const std::string clean = test::ReadFile(song);
  // Skips the chunk's four-letter name and its four-byte size, to the first sample.
  const std::size_t data = clean.find("data") + 8;
  // If "data" is not found, npos + 8 wraps round to 7, which this check catches.
  ASSERT_GT(data, 8u);
  const Analysed reference = Analyse(song);
  // The song must give a key and beats of its own, or the comparisons below could pass between two
  // empty results.
  ASSERT_NE(reference.result.key, musical_theory::Key::INVALID);
  ASSERT_GT(reference.result.beatgrid.beats.size(), 20u);
  // Patches a fresh copy of the clean bytes, so one sample differs at a time. The file is
  // overwritten on each call and analysed at once.
  const auto withSample = [&](std::size_t frame, int channel, float value) {
    std::string bytes = clean;
    // Stereo frames are interleaved at 4 bytes a sample: frame 0, channel 1 is at byte 4, and
    // frame 200000, channel 0 at byte 1600000 of the data.
    std::memcpy(&bytes[data + 4 * (2 * frame + static_cast<std::size_t>(channel))], &value, 4);
    const std::string path = FixtureDir() / "patched.wav";
    test::WriteFile(path, bytes);
    return Analyse(path);
  };
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float bad;
    float same;  // what the analysis takes it for
  };
  const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                        {inf, 0.0f},
                        {-inf, 0.0f},
                        {3.4e38f, 1.0f},
                        {-3.4e38f, -1.0f},
                        {1.5f, 1.0f}};
  for (const Case& c : cases) {
    // One place about 4.5 s into the song and one in the very first frame, in different channels.
    for (const auto& [frame, channel] : {std::pair<std::size_t, int>{200000, 0}, {0, 1}}) {
      SCOPED_TRACE(std::to_string(c.bad) + " at frame " + std::to_string(frame) + ", channel " +
                   std::to_string(channel));
      const Analysed bad = withSample(frame, channel, c.bad);
      EXPECT_NE(bad.result.key, musical_theory::Key::INVALID);
      // Both songs differ from the clean one in the same sample, so even the overview values have
      // to agree.
      ExpectSameResults(bad, withSample(frame, channel, c.same));
      // One silent sample changes nothing the analysis finds in the song, only the overview.
      if (c.same == 0.0f) ExpectSameResults(bad, reference, false);
    }
  }
}

TEST(SongAnalysis, ReportsProgressBelowOneAndStopsWhenAsked) {
  std::vector<double> fractions;
  const Analysed analysed = Analyse(Fixtures::Silence(), {}, [&fractions](double f) {
    fractions.push_back(f);
    return true;
  });
  // One call for each block of 8192 frames, rounded up: 3087000 frames are 376 full blocks and a
  // part, so 377 calls.
  ASSERT_EQ(fractions.size(), (70u * 44100 + 8191) / 8192);
  // The first call comes with nothing done yet and the last stays below 1, so a caller that shows
  // 100 % has to do so itself after the run.
  EXPECT_EQ(fractions.front(), 0.0);
  for (std::size_t i = 1; i < fractions.size(); ++i) EXPECT_GT(fractions[i], fractions[i - 1]);
  EXPECT_LT(fractions.back(), 1.0);
  EXPECT_TRUE(analysed.result.completed);

  int blocks = 0;
  const Analysed stopped =
      Analyse(Fixtures::Clicks120(), {}, [&blocks](double) { return ++blocks < 3; });
  EXPECT_EQ(blocks, 3);
  EXPECT_FALSE(stopped.result.completed);
  EXPECT_EQ(stopped.result.tempoMap, nullptr);
  EXPECT_TRUE(stopped.result.beatgrid.beats.empty());
  EXPECT_EQ(stopped.result.overviewColumns, 0u);
}

TEST(SongAnalysis, DerivesTheBpmRangeFromTheTagBpm) {
  struct Case {
    double tag;
    std::int32_t minimum, maximum;
  };
  // A tag of 0, below 0 or not a number leaves the default 70 to 180. The other ranges stay within
  // 40 to 185 even for tags outside it: 30 gives 40 to 42, and 400 shrinks to the single value
  // 185.
  const Case cases[] = {{0, 70, 180},    {-5, 70, 180},     {NAN, 70, 180},  {30, 40, 42},
                        {128, 115, 140}, {127.9, 115, 140}, {180, 167, 185}, {400, 185, 185}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(SongAnalysis::BpmRange(c.tag), std::make_pair(c.minimum, c.maximum));
  }
}

TEST(SongAnalysis, BuildsTempoMapsFromTheDetectedBeats) {
  test::LogCapture log;
  // The fields are the beats, the indices of the first and last beat of the music, and the tempo.
  // Index 1 is the beat at 0.6 s, so the beat at 0.1 s is not used for the marker.
  analysis::BeatgridResult result{{0.1, 0.6, 1.1, 1.6, 2.1, 2.6}, 1, 4, 120.0};
  const auto map = SongAnalysis::BuildTempoMap(result);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->GetTempoMarkers().size(), 1u);
  EXPECT_EQ(map->GetTempoMarkers()[0].seconds, 0.6);  // from the first beat of the music
  EXPECT_TRUE(log.Lines().empty());

  // The beats give the marker's place and the tag its tempo: 128 is kept although the beats say
  // 120.
  const auto tagged = SongAnalysis::TagTempoMap(result, 128.0);
  ASSERT_EQ(tagged->GetTempoMarkers().size(), 1u);
  EXPECT_EQ(tagged->GetTempoMarkers()[0].seconds, 0.6);
  EXPECT_EQ(tagged->GetTempoMarkers()[0].bpm, 128.0);

  const analysis::BeatgridResult none;
  EXPECT_EQ(SongAnalysis::BuildTempoMap(none), nullptr);
  // Two beats with a tempo of 0 are turned down like no beats at all, each with its own message;
  // hence the count of 2 below.
  EXPECT_EQ(SongAnalysis::BuildTempoMap({{0.5, 1.0}, 0, 1, 0.0}), nullptr);
  EXPECT_EQ(log.Texts(google::GLOG_INFO, "Application"),
            std::vector<std::string>(2, "Insufficient analysed data to create tempo map."));
  // Unlike BuildTempoMap, this gives a map even without beats, with the marker at 0 and a warning
  // in the log.
  const auto fromZero = SongAnalysis::TagTempoMap(none, 128.0);
  EXPECT_EQ(fromZero->GetTempoMarkers()[0].seconds, 0.0);
  EXPECT_TRUE(
      log.Contains(google::GLOG_WARNING,
                   "[Audio] Could not detect downbeat, setting tempo marker at 0 position."));
}

// --- The driver, run as the acceptance checks run it.

using ToolRun = test::CommandRun;

// The arguments join the shell command as they are, so callers put the quotes round file names.
ToolRun RunTool(const std::string& arguments) {
  test::TempDir dir;
  return test::RunCommand(dir, test::Quoted(CORVANE_ANALYSE_TOOL) + " " + arguments);
}

// Reads one field of the driver's JSON through Python's parser.
std::string JsonField(const std::string& json, const std::string& expression) {
  test::TempDir dir;
  test::WriteFile(dir / "in.json", json);
  test::WriteFile(dir / "field.py", "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" +
                                        expression + ")\n");
  EXPECT_EQ(test::Run("/usr/bin/python3 '" + (dir / "field.py") + "' '" + (dir / "in.json") +
                      "' > '" + (dir / "field") + "'"),
            0);
  // Drops the newline print adds, so callers compare with plain text.
  std::string text = test::ReadFile(dir / "field");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(CorvaneAnalyse, PrintsTheJsonContractAndNothingOnAQuietStandardError) {
  const ToolRun run = RunTool("--bpm-tag 60 --block 4096 '" + Fixtures::Clicks60() + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  // Standard error is not a terminal here, so no progress bar is expected on it.
  EXPECT_EQ(run.err, "");
  // 90 s at 44100 frames a second are 3969000.
  EXPECT_EQ(JsonField(run.out, "d['frames'], d['rate'], d['channels']"), "3969000 44100 2");
  EXPECT_EQ(JsonField(run.out, "sorted(d.keys())"),
            "['beatgrid', 'channels', 'cpu_seconds', 'frames', 'key', 'overview_columns', 'rate', "
            "'regions', "
            "'tempo_map']");
  // float() makes 60 and 60.0 in the JSON print the same.
  EXPECT_EQ(JsonField(run.out, "[float(m['bpm']) for m in d['tempo_map']]"), "[60.0]");
  EXPECT_EQ(JsonField(run.out, "sorted(d['beatgrid'].keys()), sorted(d['key'].keys())"),
            "['beats', 'bpm', 'first', 'last'] ['name', 'value']");
  EXPECT_EQ(JsonField(run.out, "d['beatgrid']['first'] >= 0 and len(d['beatgrid']['beats']) > 80"),
            "True");
  EXPECT_EQ(JsonField(run.out, "d['cpu_seconds'] > 0 and d['overview_columns'] > 0"), "True");

  // The same song analysed by the library: the driver adds nothing, and its numbers round-trip.
  SongAnalysisRequest request;
  request.tagBpm = 60;
  request.blockFrames = 4096;
  const Analysed library = Analyse(Fixtures::Clicks60(), request);
  std::ostringstream beats;
  beats.precision(17);
  for (double t : library.result.beatgrid.beats) beats << t << ",";
  // Both sides pass through the same parser and repr, so equal text means equal doubles. The 0
  // after the last comma makes the library's list valid JSON, and d[:-1] takes it off again.
  EXPECT_EQ(JsonField(run.out, "''.join(repr(b) + ',' for b in d['beatgrid']['beats'])"),
            JsonField("[" + beats.str() + "0]", "''.join(repr(b) + ',' for b in d[:-1])"));
  EXPECT_EQ(JsonField(run.out, "d['key']['value']"),
            std::to_string(static_cast<int>(library.result.key)));

  const ToolRun silence = RunTool("'" + Fixtures::Silence() + "'");
  ASSERT_EQ(silence.status, 0);
  EXPECT_EQ(silence.err, "");  // no key found is no error
  // The key's fields are printed in the order the driver wrote them, value before name, so this
  // line also fixes that order.
  EXPECT_EQ(JsonField(silence.out, "d['tempo_map'], d['regions'], d['key']"),
            "None [] {'value': -1, 'name': ''}");
}

TEST(CorvaneAnalyse, ShowsTheProgressOnATerminal) {
  // script(1) gives the driver a terminal for standard error; standard output stays a file.
  test::TempDir dir;
  const std::string command = std::string("'") + CORVANE_ANALYSE_TOOL + "' '" +
                              Fixtures::Clicks60() + "' > '" + (dir / "out") + "'";
  // The inner redirection takes standard output away from the terminal, so the tty file holds
  // standard error alone. With -e, script passes on the driver's exit status, which makes the
  // check for 0 meaningful.
  ASSERT_EQ(
      test::Run("script -qec \"" + command + "\" /dev/null < /dev/null > '" + (dir / "tty") + "'"),
      0);
  const std::string tty = test::ReadFile(dir / "tty");
  // The carriage return puts each bar over the one before. The run must show both the empty bar
  // and the full one.
  EXPECT_NE(tty.find("\r[........................................]   0%"), std::string::npos)
      << tty;
  EXPECT_NE(tty.find("\r[########################################] 100%"), std::string::npos)
      << tty;
  EXPECT_EQ(tty.find("\"frames\""), std::string::npos);  // the JSON goes to standard output only
  EXPECT_EQ(JsonField(test::ReadFile(dir / "out"), "d['frames']"), "3969000");
}

TEST(CorvaneAnalyse, RefusesFilesThatDoNotDecodeAndBadArguments) {
  test::TempDir dir;
  test::WriteFile(dir / "broken.mp3", "this is not audio at all");
  const ToolRun broken = RunTool("'" + (dir / "broken.mp3") + "'");
  // Status 2 stands for a file that does not decode or does not exist; bad arguments and a failed
  // write give 1.
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.out, "");
  // One newline: a single line of explanation, with no further log output around it.
  EXPECT_EQ(std::count(broken.err.begin(), broken.err.end(), '\n'), 1) << broken.err;
  EXPECT_EQ(RunTool("'" + (dir / "missing.wav") + "'").status, 2);
  // A result that cannot be written is an error, said so, not a silent failure.
  const ToolRun full = test::RunCommand(
      dir, test::Quoted(CORVANE_ANALYSE_TOOL) + " " + test::Quoted(Fixtures::Clicks60()),
      "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "corvane-analyse: cannot write the result to standard output\n");
  // In turn: no file, a block of 0, a tag that is no number, an option without its value, two
  // files, and an unknown option. x.wav does not exist either, yet the status is 1 and not 2, so
  // the arguments are judged before the file is.
  for (const char* arguments :
       {"", "--block 0 x.wav", "--bpm-tag abc x.wav", "--bpm-tag", "a.wav b.wav", "--loud x.wav"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(RunTool(arguments).status, 1);
  }
}

}  // namespace
}  // namespace corvane::audio
