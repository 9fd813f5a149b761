// The key analyser on audio: frame sizes by rate, refused rates, silence and near-silence, chord
// progressions and cadences in all 24 keys and major blues with blue thirds in all 12 major keys,
// rendered by fluidsynth (scored by mir_eval, checked against the numpy model and under
// transposition), and independence from the block size.
#include "corvane/analysis/key/key_analyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "key_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

using musical_theory::Key;

// Our chroma equals the model's to within a small part of its largest value, and so does the key
// wherever the model's best and second-best keys lie more than 1e-4 apart.
void ExpectAgreement(const test::AnalysisResult& ours, const test::OracleResult& model) {
  ASSERT_GE(model.frames, 0);
  if (model.frames == 0) {
    EXPECT_TRUE(ours.chroma.empty());
  } else {
    ASSERT_EQ(ours.chroma.size(), 2u);
    const std::vector<double>* expected[2] = {&model.bass, &model.treble};
    for (int v = 0; v < 2; ++v) {
      SCOPED_TRACE(v == 0 ? "bass" : "treble");
      ASSERT_EQ(expected[v]->size(), 12u);
      ASSERT_EQ(ours.chroma[v].size(), 12u);
      double largest = 0.0;
      for (double value : *expected[v]) largest = std::max(largest, value);
      for (int p = 0; p < 12; ++p) {
        EXPECT_NEAR(ours.chroma[v][p], (*expected[v])[p], 1e-4 * largest + 1e-30) << p;
      }
    }
  }
  if (model.margin > 1e-4 || model.key == -1) {
    EXPECT_EQ(static_cast<std::int32_t>(ours.key), model.key);
  }
}

TEST(KeyAnalyser, FrameSizeAndHopFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t order;
    std::uint64_t size;
    std::uint32_t hop;
  };
  const Case cases[] = {
      {3000, 10, 1024, 256},    {4095, 10, 1024, 256},    {4096, 11, 2048, 512},
      {22050, 13, 8192, 2048},  {44100, 14, 16384, 4096}, {48000, 14, 16384, 4096},
      {65536, 15, 32768, 8192}, {96000, 15, 32768, 8192}, {192000, 16, 65536, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const KeyAnalyser analyser(c.rate);
    ASSERT_TRUE(analyser.enabled());
    EXPECT_EQ(analyser.params()->sampleRate, c.rate);
    EXPECT_EQ(analyser.params()->order, c.order);
    EXPECT_EQ(analyser.params()->fftSize, c.size);
    EXPECT_EQ(analyser.params()->hop, c.hop);
  }
}

TEST(KeyAnalyser, RefusesRatesBelow3000Hz) {
  corvane::test::LogCapture log;
  KeyAnalyser analyser(2999);
  EXPECT_FALSE(analyser.enabled());
  EXPECT_TRUE(
      log.Contains(google::GLOG_WARNING,
                   "[Analysis] Skipping key analysis as the sample rate is too low (2999)."));
  std::vector<float> samples(8000, 0.5f);
  AnalysisBlock block;
  block.frames = 8000;
  block.channelCount = 1;
  block.channels[0] = samples.data();
  analyser.Process(block);
  EXPECT_EQ(analyser.GetKey(), Key::INVALID);
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Analysis"), 1);

  // Rates past the analysers' maximum would size frames after them: refused as well.
  KeyAnalyser huge(4000000000u);
  EXPECT_FALSE(huge.enabled());
  EXPECT_EQ(huge.GetKey(), Key::INVALID);
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Analysis"), 2);
}

TEST(KeyAnalyser, At3000HzEverySpectrumIsTooShortAndNoKeyIsFound) {
  corvane::test::LogCapture log;
  // Two seconds of a chord: frames at 0, 256, ... as far as 6000 samples reach: 22 spectra.
  std::vector<float> samples(6000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 3000.0;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 261.63 * t) +
                                    0.3 * std::sin(2 * M_PI * 329.63 * t));
  }
  const test::AnalysisResult result = test::Analyse(3000, 1, samples, 1000);
  EXPECT_EQ(result.key, Key::INVALID);
  EXPECT_TRUE(result.chroma.empty());
  const std::vector<std::string> errors = log.Texts(google::GLOG_ERROR, "Analysis");
  EXPECT_EQ(errors.size(), (6000u - 512u) / 256u + 1u);
  for (const std::string& text : errors) {
    EXPECT_EQ(text, "The spectrum provided in Chromagram::AddEnergy isn't long enough.");
  }
}

TEST(KeyAnalyser, NothingProcessedIsNoKey) {
  KeyAnalyser analyser(44100);
  EXPECT_EQ(analyser.GetKey(), Key::INVALID);
  // Fewer samples than half a frame complete no spectrum.
  std::vector<float> samples(8191, 0.25f);
  EXPECT_EQ(test::Analyse(44100, 1, samples, 4096).key, Key::INVALID);
}

TEST(KeyAnalyser, SilenceClicksAndNearSilenceAgainstTheModel) {
  corvane::test::TempDir dir;
  constexpr std::uint32_t kRate = 44100;
  constexpr std::size_t kFrames = 2 * kRate;
  std::mt19937 random(7);
  std::normal_distribution<float> gauss(0.0f, 1.0f);

  struct Case {
    const char* name;
    std::vector<float> samples;
    bool key;  // whether it has one
  };
  std::vector<Case> cases;
  cases.push_back({"silence", std::vector<float>(kFrames, 0.0f), false});
  std::vector<float> click(kFrames, 0.0f);
  click[kRate / 2] = 1.0f;
  cases.push_back({"click", click, true});
  std::vector<float> noise(kFrames);
  const float amplitude = static_cast<float>(std::pow(10.0, -90.0 / 20.0));  // −90 dBFS peak-ish
  for (float& sample : noise) sample = amplitude * gauss(random);
  cases.push_back({"noise at -90 dBFS", noise, true});
  std::vector<float> broken(kFrames, 0.0f);
  for (std::size_t i = 0; i < kFrames; ++i) broken[i] = 0.2f * std::sin(0.05f * i);
  broken[kRate] = std::nanf("");
  cases.push_back({"a sample that is not a number", broken, false});

  std::vector<std::string> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    files.push_back(dir / ("case" + std::to_string(i) + ".f32"));
    test::WriteFloats(files.back(), cases[i].samples);
  }
  const std::vector<test::OracleResult> model = test::RunOracle(kRate, 1, files, dir / "model.txt");
  ASSERT_EQ(model.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const test::AnalysisResult ours = test::Analyse(kRate, 1, cases[i].samples, 4096);
    if (cases[i].key) {
      EXPECT_NE(ours.key, Key::INVALID);
      ExpectAgreement(ours, model[i]);
    } else {
      EXPECT_EQ(ours.key, Key::INVALID);
      EXPECT_EQ(model[i].key, -1);
    }
  }
}

// 24 pieces, 12 major and 12 minor from C up, rendered by fluidsynth in one file and cut apart.
struct Rendered {
  int tonic;
  bool minor;
  std::string file;
  std::vector<float> samples;  // interleaved stereo
};
constexpr std::uint32_t kRate = 44100;

std::vector<Rendered> RenderAllKeys(const corvane::test::TempDir& dir, const std::string& name,
                                    const std::string& midi, std::size_t pieces,
                                    double slotSeconds = test::kProgressionSeconds) {
  corvane::test::WriteFile(dir / (name + ".mid"), midi);
  test::RenderMidi(dir / (name + ".mid"), kRate, dir / (name + ".f32"));
  const std::vector<float> all = test::ReadFloats(dir / (name + ".f32"));
  const std::size_t length = static_cast<std::size_t>(slotSeconds * kRate) * 2;
  std::vector<Rendered> rendered;
  for (std::size_t i = 0; i < pieces; ++i) {
    Rendered r{static_cast<int>(i % 12), i >= 12, "", {}};
    const std::size_t begin = std::min(all.size(), i * length);
    const std::size_t end = std::min(all.size(), begin + length);
    r.samples.assign(all.begin() + begin, all.begin() + end);
    r.file = dir / (name + std::to_string(i) + ".f32");
    test::WriteFloats(r.file, r.samples);
    rendered.push_back(std::move(r));
  }
  return rendered;
}

// mir_eval's weighted score of lines "REFERENCE\tESTIMATE", recorded in the test's results under
// the name given and expected to reach lowestScore.
void ExpectWeightedScore(const std::string& pairs, const corvane::test::TempDir& dir,
                         const std::string& name, double lowestScore) {
  corvane::test::WriteFile(dir / (name + ".txt"), pairs);
  const std::string score = test::RunForOutput(
      std::string("/usr/bin/python3 ") + CORVANE_KEY_SCORE + " < '" + (dir / (name + ".txt")) + "'",
      dir / (name + ".score"));
  ::testing::Test::RecordProperty(name, score);
  EXPECT_GE(std::stod(score), lowestScore) << pairs;
}

// The keys found, each against its piece's key; mir_eval's weighted score of them is recorded in
// the test's results under the name given.
std::vector<Key> ExpectKeysFound(const std::vector<Rendered>& rendered,
                                 const corvane::test::TempDir& dir, const std::string& name,
                                 double lowestScore) {
  std::vector<Key> found;
  std::ostringstream pairs;
  for (const Rendered& r : rendered) {
    EXPECT_GT(r.samples.size(), kRate) << "fluidsynth rendered too little";
    found.push_back(test::Analyse(kRate, 2, r.samples, 4096).key);
    const Key reference = musical_theory::Transpose(r.minor ? Key::C_MINOR : Key::C_MAJOR, r.tonic);
    EXPECT_EQ(test::MirEvalName(found.back()), test::MirEvalName(reference));
    pairs << test::MirEvalName(reference) << '\t' << test::MirEvalName(found.back()) << '\n';
  }
  ExpectWeightedScore(pairs.str(), dir, name, lowestScore);
  return found;
}

// The 24 progressions (triads in the bass and the treble) rendered once for every test that needs
// them.
class Progressions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir;
    std::vector<std::vector<std::vector<int>>> progressions;
    for (bool minor : {false, true}) {
      for (int tonic = 0; tonic < 12; ++tonic)
        progressions.push_back(test::Progression(tonic, minor));
    }
    rendered_ = new std::vector<Rendered>(RenderAllKeys(
        *dir_, "progressions", test::ProgressionsMidi(progressions), progressions.size()));
  }
  static void TearDownTestSuite() {
    delete rendered_;
    delete dir_;
  }

  static corvane::test::TempDir* dir_;
  static std::vector<Rendered>* rendered_;
};

corvane::test::TempDir* Progressions::dir_ = nullptr;
std::vector<Rendered>* Progressions::rendered_ = nullptr;

TEST_F(Progressions, FindTheirKeysInAll24KeysAndFollowTransposition) {
  ASSERT_EQ(rendered_->size(), 24u);
  const std::vector<Key> found = ExpectKeysFound(*rendered_, *dir_, "weighted_score", 1.0);
  // Moving a progression up by k semitones moves the answer by k.
  for (int mode = 0; mode < 2; ++mode) {
    for (int k = 1; k < 12; ++k) {
      SCOPED_TRACE(::testing::Message() << (mode ? "minor" : "major") << " +" << k);
      EXPECT_EQ(found[mode * 12 + k], musical_theory::Transpose(found[mode * 12], k));
    }
  }
}

// Cadences as a band plays them: a bass on the chords' roots under piano triads. On a bass of
// roots alone the bass templates favour the major types, and on a treble of triads so do the
// treble ones: the mode comes from the treble's thirds.
TEST(KeyAnalyserCadences, FindTheirKeysInAll24KeysWithTheBassOnTheRoots) {
  corvane::test::TempDir dir;
  std::vector<std::vector<std::vector<int>>> chords;
  std::vector<std::vector<int>> bassLines;
  for (bool minor : {false, true}) {
    for (int tonic = 0; tonic < 12; ++tonic) {
      const test::Cadence cadence = test::RootBassCadence(tonic, minor);
      chords.push_back(cadence.chords);
      bassLines.push_back(cadence.bass);
    }
  }
  const std::vector<Rendered> rendered =
      RenderAllKeys(dir, "cadences", test::ProgressionsMidi(chords, bassLines), chords.size());
  ASSERT_EQ(rendered.size(), 24u);
  ExpectKeysFound(rendered, dir, "cadences_weighted_score", 1.0);
}

// The same cadences in other textures over the bass on the roots: sustained organ chords, bare
// fifths on the piano under a violin holding the tonic's third, and broken piano chords an octave
// up. Each called some or all of its minor keys their parallel major while the mode followed the
// templates.
TEST(KeyAnalyserCadences, FindTheirKeysInAll24KeysInOtherTextures) {
  enum class Voicing { kChords, kFifthsUnderTheThird, kBrokenChords };
  struct Texture {
    const char* name;
    Voicing voicing;
    int program;  // General MIDI, of the chords
    int octave;   // of the chords, above G3 .. F#4
  };
  const Texture textures[] = {
      {"organ", Voicing::kChords, 19, 0},
      {"violin_third", Voicing::kFifthsUnderTheThird, 0, 0},
      {"broken_chords", Voicing::kBrokenChords, 0, 1},
  };
  constexpr int kChords = 0, kBass = 1, kMelody = 2;  // channels
  constexpr std::uint32_t kBeat = test::kTicksPerBeat;
  corvane::test::TempDir dir;
  for (const Texture& texture : textures) {
    SCOPED_TRACE(texture.name);
    std::vector<std::vector<test::Note>> pieces;
    for (bool minor : {false, true}) {
      for (int tonic = 0; tonic < 12; ++tonic) {
        const test::Cadence cadence = test::RootBassCadence(tonic, minor);
        std::vector<test::Note>& piece = pieces.emplace_back();
        for (std::size_t c = 0; c < cadence.chords.size(); ++c) {
          const auto start = static_cast<std::uint32_t>(c) * kBeat;
          std::vector<int> chord = cadence.chords[c];  // root, third, fifth
          for (int& key : chord) key += 12 * texture.octave;
          switch (texture.voicing) {
            case Voicing::kChords:
              for (int key : chord) piece.push_back({start, kBeat, kChords, key, 85});
              break;
            case Voicing::kFifthsUnderTheThird:
              piece.push_back({start, kBeat, kChords, chord[0], 85});
              piece.push_back({start, kBeat, kChords, chord[2], 85});
              break;
            case Voicing::kBrokenChords: {
              const int order[4] = {chord[0], chord[1], chord[2], chord[1]};
              for (std::uint32_t n = 0; n < 4; ++n)
                piece.push_back({start + n * kBeat / 4, kBeat / 4, kChords, order[n], 90});
              break;
            }
          }
          piece.push_back({start, kBeat, kBass, cadence.bass[c], 100});
        }
        if (texture.voicing == Voicing::kFifthsUnderTheThird) {
          const int third = cadence.chords[0][1] + 12;
          piece.push_back({0, kBeat * 4, kMelody, third, 85});
        }
      }
    }
    // The chords' instrument, an acoustic bass and a violin.
    const std::string midi = test::PiecesMidi(pieces, {texture.program, 32, 40});
    const std::vector<Rendered> rendered = RenderAllKeys(dir, texture.name, midi, pieces.size());
    ASSERT_EQ(rendered.size(), 24u);
    ExpectKeysFound(rendered, dir, std::string(texture.name) + "_weighted_score", 1.0);
  }
}

// 12-bar blues in the 12 major keys (I7-IV7-V7, the bass on the roots and fifths) under a melody
// that leans on the blue minor third: it outweighs the chords' major third in the treble, yet a
// listener hears major, and so do the templates. The mode follows them while the third of the
// subdominant chord, the major sixth, holds over the minor sixth.
TEST(KeyAnalyserBlues, MajorBluesWithABlueThirdStayMajor) {
  struct Texture {
    const char* name;
    int chords;  // General MIDI programs
    int melody;
    bool held;  // the chords held through each bar, or struck on beats 1, 2 and 4
    double lowestScore;
  };
  const Texture textures[] = {
      {"blues_organ_sax", 16, 65, true, 1.0},
      {"blues_piano_trumpet", 0, 56, false, 0.9},  // B major is called E major by the templates
  };
  // Licks over the tonic: semitones above it and lengths in beats; two to each phrase, phrases
  // from bars 1, 5 and 9.
  struct Tone {
    int interval;
    double beats;
  };
  const std::vector<std::vector<Tone>> licks = {
      {{3, 1.0}, {0, 0.5}, {3, 0.5}, {5, 0.5}, {3, 1.5}},
      {{3, 0.5}, {4, 0.5}, {0, 1.0}, {10, 0.5}, {7, 1.5}},
      {{7, 0.5}, {10, 0.5}, {7, 0.5}, {3, 1.5}, {0, 1.0}},
      {{3, 2.0}, {0, 1.0}, {10, 1.0}},
      {{6, 0.5}, {5, 0.5}, {3, 1.0}, {0, 2.0}},
      {{0, 0.5}, {3, 0.5}, {5, 0.5}, {6, 0.5}, {7, 1.0}, {3, 1.0}},
  };
  const int bars[12] = {0, 5, 0, 0, 5, 5, 0, 0, 7, 5, 0, 7};  // the chords' roots above the tonic
  // The key of a pitch class in the octave from `low` up.
  const auto place = [](int pitchClass, int low) {
    return low + ((pitchClass - low) % 12 + 12) % 12;
  };
  constexpr int kChords = 0, kBass = 1, kMelody = 2;  // channels
  constexpr std::uint32_t kBeat = test::kTicksPerBeat, kBar = 4 * kBeat;
  constexpr double kSlotSeconds = 26.0;  // 12 bars of 2 s and the release
  corvane::test::TempDir dir;
  for (const Texture& texture : textures) {
    SCOPED_TRACE(texture.name);
    std::vector<std::vector<test::Note>> pieces;
    for (int tonic = 0; tonic < 12; ++tonic) {
      std::vector<test::Note>& piece = pieces.emplace_back();
      for (std::uint32_t b = 0; b < 12; ++b) {
        const std::uint32_t start = b * kBar;
        const int root = tonic + bars[b];
        for (const int tone : {0, 4, 7, 10}) {
          const int key = place(root + tone, 55);  // G3 .. F#4
          if (texture.held) {
            piece.push_back({start, kBar, kChords, key, 70});
          } else {
            for (const std::uint32_t beat : {0u, 1u, 3u})
              piece.push_back({start + beat * kBeat, kBeat / 2, kChords, key, 75});
          }
        }
        for (std::uint32_t beat = 0; beat < 4; ++beat) {
          const int key = place(root + (beat % 2 == 1 ? 7 : 0), 39);  // D#2 .. D3
          piece.push_back({start + beat * kBeat, kBeat - 20, kBass, key, 95});
        }
      }
      for (std::uint32_t phrase = 0; phrase < 3; ++phrase) {
        auto now = static_cast<std::uint32_t>(phrase * 4 * kBar);
        for (const std::size_t lick : {2 * phrase, 2 * phrase + 1}) {
          for (const Tone& tone : licks[lick]) {
            const auto length = static_cast<std::uint32_t>(tone.beats * kBeat);
            piece.push_back(
                {now, length - 10, kMelody, place(tonic + tone.interval, 67), 92});  // G4 ..
            now += length;
          }
        }
      }
    }
    const std::string midi =
        test::PiecesMidi(pieces, {texture.chords, 33, texture.melody}, kSlotSeconds);
    const std::vector<Rendered> rendered =
        RenderAllKeys(dir, texture.name, midi, pieces.size(), kSlotSeconds);
    ASSERT_EQ(rendered.size(), 12u);
    // Where the templates' tonic is a fifth off, the key is still major.
    std::ostringstream pairs;
    for (const Rendered& r : rendered) {
      const Key found = test::Analyse(kRate, 2, r.samples, 4096).key;
      EXPECT_EQ(musical_theory::GetKeyType(found), musical_theory::KeyType::MAJOR)
          << test::MirEvalName(found) << " for tonic " << r.tonic;
      pairs << test::MirEvalName(musical_theory::Transpose(Key::C_MAJOR, r.tonic)) << '\t'
            << test::MirEvalName(found) << '\n';
    }
    ExpectWeightedScore(pairs.str(), dir, std::string(texture.name) + "_weighted_score",
                        texture.lowestScore);
  }
}

TEST_F(Progressions, AgreeWithTheModel) {
  std::vector<std::string> files;
  for (const Rendered& r : *rendered_) files.push_back(r.file);
  const std::vector<test::OracleResult> model =
      test::RunOracle(kRate, 2, files, *dir_ / "model.txt");
  ASSERT_EQ(model.size(), rendered_->size());
  int clear = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectAgreement(test::Analyse(kRate, 2, (*rendered_)[i].samples, 4096), model[i]);
    if (model[i].margin > 1e-4) ++clear;
  }
  EXPECT_GE(clear, 20);
}

TEST_F(Progressions, GiveTheSameChromaWhateverTheBlockSize) {
  const std::vector<float>& samples = (*rendered_)[13].samples;  // C# minor
  const test::AnalysisResult whole = test::Analyse(kRate, 2, samples, samples.size());
  ASSERT_EQ(whole.chroma.size(), 2u);
  for (std::size_t blockFrames :
       {std::size_t{1}, std::size_t{1000}, std::size_t{4096}, std::size_t{96001}}) {
    SCOPED_TRACE(blockFrames);
    const test::AnalysisResult result = test::Analyse(kRate, 2, samples, blockFrames);
    EXPECT_EQ(result.chroma, whole.chroma);
    EXPECT_EQ(result.key, whole.key);
  }
}

TEST(KeyAnalyserRates, AgreeWithTheModelAt22And48And96kHz) {
  corvane::test::TempDir dir;
  const std::vector<std::vector<std::vector<int>>> progressions = {
      test::Progression(7, false), test::Progression(9, true)};  // G major, A minor
  corvane::test::WriteFile(dir / "two.mid", test::ProgressionsMidi(progressions));
  for (std::uint32_t rate : {22050u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    const std::string raw = dir / ("two" + std::to_string(rate) + ".f32");
    test::RenderMidi(dir / "two.mid", rate, raw);
    const std::vector<float> all = test::ReadFloats(raw);
    const std::size_t length = static_cast<std::size_t>(test::kProgressionSeconds * rate) * 2;
    ASSERT_GT(all.size(), length);
    std::vector<std::string> files;
    std::vector<std::vector<float>> parts;
    for (std::size_t i = 0; i < 2; ++i) {
      parts.emplace_back(all.begin() + i * length,
                         all.begin() + std::min(all.size(), (i + 1) * length));
      files.push_back(dir / ("part" + std::to_string(i) + ".f32"));
      test::WriteFloats(files.back(), parts.back());
    }
    const std::vector<test::OracleResult> model =
        test::RunOracle(rate, 2, files, dir / "model.txt");
    ASSERT_EQ(model.size(), 2u);
    const Key expected[2] = {Key::G_MAJOR, Key::A_MINOR};
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const test::AnalysisResult ours = test::Analyse(rate, 2, parts[i], 4096);
      ExpectAgreement(ours, model[i]);
      EXPECT_EQ(ours.key, expected[i]);
    }
  }
}

}  // namespace
}  // namespace corvane::analysis
