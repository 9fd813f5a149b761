// corvane-render from outside: a score using every feature renders to a float WAV of the asked
// length and channels, clean under the real-time check; the metronome clicks on the beats; bad
// scores and unreadable files are one-line errors with status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

struct Result {
  int status;
  std::vector<std::string> errLines;
};

struct Wav {
  std::uint32_t format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<float> samples;  // interleaved
  std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
  float At(std::size_t frame, std::size_t channel) const {
    return samples[frame * channels + channel];
  }
};

std::uint32_t Le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// A RIFF/WAVE file's format and float data, walking its chunks.
Wav ReadWav(const std::string& bytes) {
  Wav wav;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return wav;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = Le(bytes, at + 4, 4);
    if (id == "fmt ") {
      wav.format = Le(bytes, at + 8, 2);
      wav.channels = Le(bytes, at + 10, 2);
      wav.rate = Le(bytes, at + 12, 4);
      wav.bits = Le(bytes, at + 22, 2);
    } else if (id == "data" && at + 8 + size <= bytes.size()) {
      wav.samples.resize(size / 4);
      std::memcpy(wav.samples.data(), bytes.data() + at + 8, wav.samples.size() * 4);
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

class RenderDriver : public testing::Test {
 protected:
  Result Render(const std::string& score, bool rtCheck = false) {
    test::WriteFile(dir / "score.json", score);
    const test::CommandRun run = test::RunCommand(
        dir, test::Quoted(CORVANE_RENDER_TOOL) + (rtCheck ? " --rt-check " : " ") +
                 test::Quoted(dir / "score.json") + " " + test::Quoted(dir / "out.wav"));
    return {run.status, run.ErrLines()};
  }
  Wav Output() { return ReadWav(test::ReadFile(dir / "out.wav")); }

  // Test sounds made by sox: a stereo tone and a mono one of another pitch.
  void MakeSounds() {
    ASSERT_EQ(test::Run("sox -n -r 44100 -b 16 -c 2 '" + (dir / "tone.wav") +
                        "' synth 1.5 sine 440 gain -6"),
              0);
    ASSERT_EQ(test::Run("sox -n -r 48000 -b 24 -c 1 '" + (dir / "mono.wav") +
                        "' synth 1 sine 660 gain -6"),
              0);
  }

  test::TempDir dir;
};

// The value of a "key": number in a JSON line, or -1.
double JsonNumber(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1.0;
  return std::strtod(line.c_str() + at + key.size() + 4, nullptr);
}

TEST_F(RenderDriver, AMetronomeAloneClicksOnEveryBeatWithTheBarsAccent) {
  const Result r =
      Render(R"({"rate": 44100, "block": 512, "seconds": 2.2, "samples": [], "events": [],
                              "metronome": {"bpm": 120, "numerator": 4, "denominator": 4}})");
  ASSERT_EQ(r.status, 0);
  const Wav wav = Output();
  ASSERT_EQ(wav.format, 3u);
  ASSERT_EQ(wav.channels, 2u);
  ASSERT_EQ(wav.Frames(), 97020u);
  // The first sound after silence: one click on every beat, within a frame of it.
  std::vector<std::size_t> onsets;
  std::vector<float> peaks;
  for (std::size_t i = 0; i < wav.Frames(); ++i) {
    if (std::fabs(wav.At(i, 0)) > 1e-4f && (onsets.empty() || i > onsets.back() + 4410))
      onsets.push_back(i);
  }
  ASSERT_EQ(onsets.size(), 5u);
  for (std::size_t k = 0; k < onsets.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(std::llabs(static_cast<long long>(onsets[k]) - static_cast<long long>(22050 * k)), 2);
    // The high click (bar start) and the low one: count the zero crossings of its first 5 ms.
    int crossings = 0;
    for (std::size_t i = onsets[k] + 1; i < onsets[k] + 220; ++i)
      crossings += (wav.At(i - 1, 0) < 0) != (wav.At(i, 0) < 0);
    EXPECT_NEAR(crossings, k % 4 == 0 ? 17 : 9, 3);
  }
}

// Chords, steals, a non-polyphonic sample retriggered, method switches, seeks, a loop with its
// crossfade, speed changes, a second output pair, the metronome and a flood of notes.
std::string EveryFeatureScore(const std::string& tone, const std::string& mono) {
  std::string events;
  const auto add = [&](const std::string& e) { events += (events.empty() ? "" : ",\n") + e; };
  for (int note : {60, 64, 67})
    add(R"({"time": 0.0, "note_on": )" + std::to_string(note) + R"(, "velocity": 0.8})");
  for (int note : {60, 64, 67}) add(R"({"time": 0.5, "note_off": )" + std::to_string(note) + "}");
  for (int i = 0; i < 6; ++i)  // polyphony 4: two steals
    add(R"({"time": )" + std::to_string(0.6 + 0.01 * i) + R"(, "note_on": )" +
        std::to_string(50 + i) + R"(, "velocity": 1})");
  add(R"({"time": 0.8, "parameter": "PitchShiftingMethod", "sample": 0, "value": 0})");
  add(R"({"time": 0.9, "parameter": "SeekPosition", "sample": 0, "value": 0.1})");
  add(R"({"time": 1.0, "parameter": "PitchShiftingMethod", "sample": 0, "value": 1})");
  add(R"({"time": 1.05, "parameter": "PlaybackSpeed", "sample": 0, "value": 1.5})");
  for (int i = 0; i < 6; ++i) add(R"({"time": 0.9, "note_off": )" + std::to_string(50 + i) + "}");
  for (int i = 0; i < 3; ++i)  // not polyphonic: each start fades its previous voice
    add(R"({"time": )" + std::to_string(1.1 + 0.1 * i) + R"(, "note_on": 80, "velocity": 0.5})");
  add(R"({"time": 1.3, "note_on": 62, "velocity": 0.9})");  // plays into the loop
  add(R"({"time": 2.2, "note_off": 62})");
  add(R"({"time": 1.5, "note_off": 80})");
  for (int i = 0; i < 600; ++i) {  // the flood: more notes than any list or voice pool holds
    const std::string t = std::to_string(2.3 + 0.0002 * i);
    add(R"({"time": )" + t + R"(, "note_on": )" + std::to_string(48 + i % 25) +
        R"(, "velocity": 0.3})");
    if (i % 2)
      add(R"({"time": )" + t + R"(, "note_off": )" + std::to_string(48 + (i - 1) % 25) + "}");
  }
  return R"({"rate": 44100, "block": 256, "seconds": 3, "outputs": 4, "polyphony": 4,
    "samples": [
      {"file": ")" +
         tone + R"(", "nominal_note": 60, "note_low": 48, "note_high": 72, "velocity_low": 0,
       "velocity_high": 127, "polyphonic": true, "output_channel": 0,
       "parameters": {"EndPosition": 1.5, "PitchShiftingMethod": 1, "LoopStartPosition": 0.2,
                      "LoopEndPosition": 0.8, "LoopCrossfade": 0.05, "Release": 0.05}},
      {"file": ")" +
         mono + R"(", "nominal_note": 80, "note_low": 73, "note_high": 96, "polyphonic": false,
       "output_channel": 1, "parameters": {"EndPosition": 1.0, "PitchShiftingMethod": 1}}],
    "events": [)" +
         events + R"(],
    "metronome": {"bpm": 120, "numerator": 4, "denominator": 4}})";
}

TEST_F(RenderDriver, EveryFeatureRendersCleanlyUnderTheRealtimeCheck) {
  MakeSounds();
  const std::string score = EveryFeatureScore(dir / "tone.wav", dir / "mono.wav");
  const Result plain = Render(score);
  ASSERT_EQ(plain.status, 0);
  const std::string plainBytes = test::ReadFile(dir / "out.wav");
  const Wav wav = ReadWav(plainBytes);
  ASSERT_EQ(wav.format, 3u);
  ASSERT_EQ(wav.bits, 32u);
  ASSERT_EQ(wav.rate, 44100u);
  ASSERT_EQ(wav.channels, 4u);
  ASSERT_EQ(wav.Frames(), 132300u);
  double energy[4] = {};
  for (std::size_t i = 0; i < wav.Frames(); ++i)
    for (std::size_t c = 0; c < 4; ++c) {
      const float v = wav.At(i, c);
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LT(std::fabs(v), 8.0f);
      energy[c] += static_cast<double>(v) * v;
    }
  for (double e : energy) EXPECT_GT(e, 1.0);

  const Result checked = Render(score, true);
  EXPECT_EQ(checked.status, 0);
  ASSERT_FALSE(checked.errLines.empty());
  const std::string& line = checked.errLines.back();
  EXPECT_EQ(JsonNumber(line, "blocks"), 517 - 10) << line;
  EXPECT_EQ(JsonNumber(line, "allocations"), 0) << line;
  EXPECT_EQ(JsonNumber(line, "frees"), 0) << line;
  EXPECT_EQ(JsonNumber(line, "locks"), 0) << line;
  EXPECT_GT(JsonNumber(line, "worst_block_us"), 0) << line;
  EXPECT_NEAR(JsonNumber(line, "budget_us"), 256.0 / 44100.0 * 1e6, 0.01) << line;
  // The check changes nothing of what is rendered.
  EXPECT_TRUE(test::ReadFile(dir / "out.wav") == plainBytes);
}

// Host blocks from one frame to 4096 and a 96 kHz host, with notes and a 6/8 metronome: every run
// is clean under the real-time check, its line holds exactly the six keys in order, and the WAV has
// the score's length.
TEST_F(RenderDriver, EveryHostBlockSizeAndRateRendersCleanly) {
  MakeSounds();
  struct Case {
    double rate;
    std::int64_t block;
    double seconds;
  };
  const Case cases[] = {{44100, 1, 0.3}, {44100, 333, 0.6}, {44100, 4096, 1.2}, {96000, 480, 0.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const std::string score =
        R"({"rate": )" + std::to_string(static_cast<int>(c.rate)) + R"(, "block": )" +
        std::to_string(c.block) + R"(, "seconds": )" + std::to_string(c.seconds) +
        R"(, "polyphony": 2, "samples": [{"file": ")" + (dir / "tone.wav") + R"(",
        "nominal_note": 60, "note_low": 48, "note_high": 72}],
      "events": [{"time": 0, "note_on": 60, "velocity": 1}, {"time": 0, "note_on": 64, "velocity": 1},
                 {"time": 0.1, "note_on": 67, "velocity": 1}, {"time": 0.2, "note_off": 60}],
      "metronome": {"bpm": 480, "numerator": 6, "denominator": 8}})";
    const Result r = Render(score, true);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.errLines.size(), 1u);
    const std::string& line = r.errLines[0];
    const std::int64_t frames = std::llround(c.seconds * c.rate);
    EXPECT_EQ(JsonNumber(line, "blocks"), (frames + c.block - 1) / c.block - 10) << line;
    EXPECT_EQ(JsonNumber(line, "allocations"), 0) << line;
    EXPECT_EQ(JsonNumber(line, "frees"), 0) << line;
    EXPECT_EQ(JsonNumber(line, "locks"), 0) << line;
    std::size_t at = 0;
    for (const char* key : {"{\"blocks\": ", ", \"allocations\": ", ", \"frees\": ",
                            ", \"locks\": ", ", \"worst_block_us\": ", ", \"budget_us\": "}) {
      const std::size_t found = line.find(key, at);
      ASSERT_NE(found, std::string::npos) << key << " in " << line;
      at = found + 1;
    }
    EXPECT_EQ(line.back(), '}');
    EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 6) << line;
    const Wav wav = Output();
    EXPECT_EQ(wav.rate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.Frames(), static_cast<std::size_t>(frames));
  }
}

// A minute-long sample has hundreds of chunks, each with its own lock: played through a hundred of
// them, time-stretched and resampled (44.1 kHz on a 48 kHz host), every lock taken is one of its
// chunks', and the check counts none as forbidden.
TEST_F(RenderDriver, ALongSampleTimeStretchedAndResampledRendersCleanly) {
  ASSERT_EQ(test::Run("sox -n -r 44100 -b 16 -c 2 '" + (dir / "long.wav") +
                      "' synth 60 sine 300-900 gain -6"),
            0);
  const std::string score = R"({"rate": 48000, "block": 256, "seconds": 2.5, "polyphony": 4,
    "samples": [
      {"file": ")" + (dir / "long.wav") +
                            R"(", "nominal_note": 60, "note_low": 60, "note_high": 60,
       "parameters": {"StartPosition": 10, "EndPosition": 60, "PitchShiftingMethod": 0,
                      "PitchSemitoneOffset": 3, "PlaybackSpeed": 2}},
      {"file": ")" + (dir / "long.wav") +
                            R"(", "nominal_note": 62, "note_low": 62, "note_high": 62,
       "parameters": {"StartPosition": 20, "EndPosition": 60, "PitchShiftingMethod": 1,
                      "PlaybackSpeed": 4}}],
    "events": [{"time": 0, "note_on": 60, "velocity": 1}, {"time": 0, "note_on": 62, "velocity": 1},
               {"time": 1.5, "parameter": "SeekPosition", "sample": 0, "value": 45},
               {"time": 2, "parameter": "SeekPosition", "sample": 1, "value": 50}]})";
  const Result r = Render(score, true);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.errLines.size(), 1u);
  const std::string& line = r.errLines[0];
  EXPECT_EQ(JsonNumber(line, "allocations"), 0) << line;
  EXPECT_EQ(JsonNumber(line, "frees"), 0) << line;
  EXPECT_EQ(JsonNumber(line, "locks"), 0) << line;
  const Wav wav = Output();
  ASSERT_EQ(wav.Frames(), 120000u);
  // Both voices sound to the end: neither reads silence from a chunk it may not lock.
  for (std::size_t from : {24000u, 72000u, 110000u}) {
    double energy = 0.0;
    for (std::size_t i = from; i < from + 4800; ++i) energy += wav.At(i, 0) * wav.At(i, 0);
    EXPECT_GT(energy, 10.0) << from;
  }
}

// The host's block size changes nothing of what is rendered: the metronome's clicks and a slice of
// no length (its end fade, which begins at its start) come out bit for bit the same in blocks of
// 1, 7, 100, 333 and 512 frames.
TEST_F(RenderDriver, EveryBlockSizeRendersTheSameClicksAndZeroLengthSlices) {
  MakeSounds();
  std::string reference;
  for (int block : {512, 1, 7, 100, 333}) {
    SCOPED_TRACE(block);
    const std::string score = R"({"rate": 44100, "block": )" + std::to_string(block) +
                              R"(, "seconds": 1.6,
      "samples": [{"file": ")" +
                              (dir / "tone.wav") +
                              R"(", "nominal_note": 60, "note_low": 60, "note_high": 60,
                   "parameters": {"EndPosition": 1.2, "PitchShiftingMethod": 1}},
                  {"file": ")" +
                              (dir / "mono.wav") +
                              R"(", "nominal_note": 62, "note_low": 62, "note_high": 62,
                   "parameters": {"StartPosition": 0.5, "EndPosition": 0.5,
                                  "PitchShiftingMethod": 0}}],
      "events": [{"time": 0.1, "note_on": 60, "velocity": 1}, {"time": 0.9, "note_on": 62, "velocity": 1},
                 {"time": 1.3, "note_on": 60, "velocity": 0.5}],
      "metronome": {"bpm": 137.3, "numerator": 3, "denominator": 4}})";
    ASSERT_EQ(Render(score).status, 0);
    const std::string bytes = test::ReadFile(dir / "out.wav");
    if (reference.empty()) {
      reference = bytes;
      // The slice of no length is heard: its 3 ms fade from the note's frame on.
      const Wav wav = ReadWav(bytes);
      double energy = 0.0;
      for (std::size_t i = 39690; i < 39690 + 132; ++i) energy += wav.At(i, 0) * wav.At(i, 0);
      EXPECT_GT(energy, 0.0);
    }
    EXPECT_TRUE(bytes == reference);
  }
}

// Sample files named relative to the score are found beside it, whatever the working folder.
TEST_F(RenderDriver, RelativeSampleFilesLieInTheScoresFolder) {
  MakeSounds();
  ASSERT_EQ(test::Run("mkdir -p '" + (dir / "scores/sounds") + "' && mv '" + (dir / "mono.wav") +
                      "' '" + (dir / "scores/sounds") + "'"),
            0);
  const auto score = [](const std::string& tone, const std::string& mono) {
    return R"({"rate": 44100, "block": 512, "seconds": 0.5, "samples": [
      {"file": ")" +
           tone + R"(", "nominal_note": 60, "note_low": 60, "note_high": 60},
      {"file": ")" +
           mono + R"(", "nominal_note": 62, "note_low": 62, "note_high": 62}],
      "events": [{"time": 0, "note_on": 60, "velocity": 1}, {"time": 0.1, "note_on": 62, "velocity": 1}]})";
  };
  ASSERT_EQ(Render(score(dir / "tone.wav", dir / "scores/sounds/mono.wav")).status, 0);
  const std::string absolute = test::ReadFile(dir / "out.wav");
  ASSERT_FALSE(Output().samples.empty());

  test::WriteFile(dir / "scores/score.json", score("../tone.wav", "sounds/mono.wav"));
  ASSERT_EQ(test::Run(std::string("cd / && '") + CORVANE_RENDER_TOOL + "' '" +
                      (dir / "scores/score.json") + "' '" + (dir / "relative.wav") + "'"),
            0);
  EXPECT_TRUE(test::ReadFile(dir / "relative.wav") == absolute);
  // From the score's own folder, named without a folder.
  ASSERT_EQ(test::Run("cd '" + (dir / "scores") + "' && '" + CORVANE_RENDER_TOOL +
                      "' score.json '" + (dir / "here.wav") + "'"),
            0);
  EXPECT_TRUE(test::ReadFile(dir / "here.wav") == absolute);
}

TEST_F(RenderDriver, BadScoresAndUnreadableFilesAreOneLineErrors) {
  MakeSounds();
  const std::string tone = dir / "tone.wav";
  // A WAV file cut inside its header, and a FLAC file renamed to ".wav".
  test::WriteFile(dir / "cut.wav", test::ReadFile(tone).substr(0, 30));
  ASSERT_EQ(test::Run("sox '" + tone + "' '" + (dir / "real.flac") + "' && mv '" +
                      (dir / "real.flac") + "' '" + (dir / "renamed.wav") + "'"),
            0);
  struct Case {
    std::string score;
    std::string named;  // a text the line must hold
  };
  const Case cases[] = {
      {"not json", "JSON"},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "tempo": 3})", "\"tempo\""},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "samples": [{"file": ")" + tone +
           R"(", "pitch": 1}]})",
       "\"pitch\""},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "samples": [{"file": ")" + tone +
           R"(", "parameters": {"Volume": 1}}]})",
       "\"Volume\""},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "events": [{"time": 0, "note_on": 60, "velocity": 1, "x": 0}]})",
       "\"x\""},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "metronome": {"bpm": 120, "swing": 1}})",
       "\"swing\""},
      {R"({"rate": 44100, "block": 0, "seconds": 1})", "\"block\""},
      {R"({"block": 512, "seconds": 1})", "\"rate\""},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "samples": [{"file": "/nonexistent/a.wav"}]})",
       "/nonexistent/a.wav"},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "samples": [{"file": ")" +
           (dir / "score.json") + R"("}]})",
       "score.json"},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "samples": [{"file": ")" + (dir / "cut.wav") +
           R"("}]})",
       "cut.wav"},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "samples": [{"file": ")" +
           (dir / "renamed.wav") + R"("}]})",
       "renamed.wav"},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "events": [{"time": 0, "parameter": "Gain", "sample": 0, "value": 1}]})",
       "\"sample\""},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "events": [{"time": 0, "note_on": 60, "note_off": 60, "velocity": 1}]})",
       "one of"},
      {R"({"rate": 44100, "block": 512, "seconds": 1, "metronome": {"bpm": 120, "denominator": 3}})",
       "time signature"},
      // More than a WAV file holds (4 GiB): refused before anything is allocated.
      {R"({"rate": 1000000, "block": 512, "seconds": 1000, "outputs": 64})",
       "too long for a WAV file"},
      {R"({"rate": 48000, "block": 512, "seconds": 11185, "outputs": 2})",
       "too long for a WAV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    const Result r = Render(c.score);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.errLines.size(), 1u);
    EXPECT_NE(r.errLines[0].find(c.named), std::string::npos) << r.errLines[0];
  }
}

}  // namespace
}  // namespace corvane::audio
