// The two-stage match: ties, the key each type and tonic names, the templates recognising
// themselves, the mode from the treble's thirds and sixths, silence, and agreement with the numpy
// model on many chroma pairs.
#include "corvane/analysis/key/key_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <sstream>
#include <utility>

#include "corvane/analysis/key/key_analyser_params.h"
#include "key_test_support.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

using musical_theory::Key;
using Profile = KeyProfiles::Profile;
using Scores = KeyProfiles::Scores;

const KeyProfiles kProfiles(KeyAnalyserParams::kReferenceOffset);

Scores Flat(float value) {
  Scores scores;
  for (Profile& row : scores) row.fill(value);
  return scores;
}

std::vector<float> Rotated(const Profile& profile, int semitones) {
  std::vector<float> out(12);
  for (int k = 0; k < 12; ++k) out[(k + semitones) % 12] = profile[k];
  return out;
}

TEST(KeyProfiles, SimilarityIsTheCosineWithTheRotatedSecondProfile) {
  Profile a{};
  Profile b{};
  a[4] = 3.0f;
  b[1] = 2.0f;
  EXPECT_FLOAT_EQ(KeyProfiles::Similarity(a, b, 3), 1.0f);   // b[1] moves to index 4
  EXPECT_FLOAT_EQ(KeyProfiles::Similarity(a, b, -9), 1.0f);  // the same rotation
  EXPECT_FLOAT_EQ(KeyProfiles::Similarity(a, b, 2), 0.0f);
  a[5] = 3.0f;
  EXPECT_NEAR(KeyProfiles::Similarity(a, b, 3), 1.0 / std::sqrt(2.0), 1e-6);
  EXPECT_EQ(KeyProfiles::Similarity(Profile{}, b, 3), 0.0f);
  EXPECT_EQ(KeyProfiles::Similarity(a, Profile{}, 0), 0.0f);
}

TEST(KeyProfiles, EachTypeAndTonicNamesItsKey) {
  // Tonic index 0 is C; the answer counts pitch classes from A (k + 3).
  const std::int32_t majorFromA[12] = {22, 17, 12, 19, 14, 21, 16, 23, 18, 13, 20, 15};
  const std::int32_t minorFromA[12] = {7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5, 0};
  for (int type = 0; type < KeyProfiles::kTypes; ++type) {
    for (int tonic = 0; tonic < 12; ++tonic) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " tonic " << tonic);
      Scores scores = Flat(0.5f);
      scores[type][tonic] = 0.9f;
      const Key key = kProfiles.Decide(scores);
      const int fromA = (tonic + 3) % 12;
      EXPECT_EQ(static_cast<std::int32_t>(key), type == 2 ? minorFromA[fromA] : majorFromA[fromA]);
      EXPECT_EQ(musical_theory::GetRootNote(key), tonic);
      EXPECT_EQ(musical_theory::GetKeyType(key),
                type == 2 ? musical_theory::KeyType::MINOR : musical_theory::KeyType::MAJOR);
    }
  }
}

TEST(KeyProfiles, TiesGoToTheLaterTypeAndTheLowerTonic) {
  Scores scores = Flat(0.1f);
  scores[0][2] = 0.8f;
  scores[2][2] = 0.8f;
  EXPECT_EQ(kProfiles.Decide(scores), Key::D_MINOR);  // equal best of types 0 and 2: minor
  scores[2][2] = 0.7f;
  scores[1][9] = 0.8f;
  EXPECT_EQ(kProfiles.Decide(scores), Key::A_MAJOR);  // type 1 takes over from type 0
  scores[1][9] = 0.1f;
  scores[0][7] = 0.8f;
  EXPECT_EQ(kProfiles.Decide(scores), Key::D_MAJOR);      // tonics 2 and 7 tie: the lower wins
  EXPECT_EQ(kProfiles.Decide(Flat(0.3f)), Key::C_MINOR);  // all equal: type 2, tonic 0
}

TEST(KeyProfiles, EachRawTemplateNamesItsOwnKeyAtEveryTonic) {
  for (int type = 0; type < KeyProfiles::kTypes; ++type) {
    for (int tonic = 0; tonic < 12; ++tonic) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " tonic " << tonic);
      const Key key = kProfiles.Match(
          {Rotated(KeyProfiles::Raw(0, type), tonic), Rotated(KeyProfiles::Raw(1, type), tonic)});
      EXPECT_EQ(musical_theory::GetRootNote(key), tonic);
      EXPECT_EQ(musical_theory::GetKeyType(key),
                type == 2 ? musical_theory::KeyType::MINOR : musical_theory::KeyType::MAJOR);
    }
  }
}

TEST(KeyProfiles, NoEnergyOrNoNumberIsNoKey) {
  const std::vector<float> zeros(12, 0.0f);
  std::vector<float> triad(12, 0.0f);
  triad[0] = triad[4] = triad[7] = 1.0f;
  std::vector<float> broken = triad;
  broken[3] = std::nanf("");
  std::vector<float> infinite = triad;
  infinite[5] = INFINITY;
  struct Case {
    const char* name;
    std::vector<std::vector<float>> chroma;
  };
  const Case cases[] = {
      {"silence", {zeros, zeros}},
      {"no bass", {zeros, triad}},
      {"no treble", {triad, zeros}},
      {"not a number", {triad, broken}},
      {"infinite", {infinite, triad}},
      {"one profile", {triad}},
      {"short profile", {triad, std::vector<float>(11, 1.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kProfiles.Match(c.chroma), Key::INVALID);
  }
  EXPECT_EQ(kProfiles.Match({triad, triad}), Key::C_MAJOR);
}

TEST(KeyProfiles, TheTrebleThirdsAboveTheChosenTonicNameTheModeWhereTheSixthsAgree) {
  // The chroma of fluidsynth's piano triads from G3 over a bass on the roots, i-iv-v-i and I-IV-V-I
  // on C (each over its largest value): the scores alone call both C major, as their roots and
  // fifths outweigh the thirds. With the thirds equal the scores' mode stands, and so it does where
  // the sixths lean against the louder third and that third is less than 40 times the other.
  const std::vector<float> rootBass = {1.0f,   0.016f, 0.003f, 0.008f, 0.046f, 0.378f,
                                       0.063f, 0.322f, 0.019f, 0.003f, 0.003f, 0.076f};
  const std::vector<float> minorTriads = {1.0f,  0.002f, 0.307f, 0.094f, 0.007f, 0.377f,
                                          0.01f, 0.957f, 0.208f, 0.021f, 0.224f, 0.039f};
  const std::vector<float> majorTriads = {1.0f,   0.003f, 0.284f, 0.002f, 0.095f, 0.347f,
                                          0.012f, 0.881f, 0.015f, 0.211f, 0.011f, 0.305f};
  const std::vector<float> fifths = {1.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.35f,
                                     0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f};
  // A 12-bar blues in C (sax, piano, bass): the sax's blue minor third outweighs the piano's
  // major third, while the major sixth, the third of the F7 chord, holds over the minor sixth.
  const std::vector<float> bluesBass = {1.0f,   0.035f, 0.009f, 0.028f, 0.096f, 0.239f,
                                        0.035f, 0.055f, 0.01f,  0.006f, 0.009f, 0.028f};
  const std::vector<float> blues = {1.0f,   0.005f, 0.096f, 0.718f, 0.034f, 0.614f,
                                    0.024f, 0.723f, 0.011f, 0.105f, 0.332f, 0.083f};
  // C minor as piano fifths under a violin holding E flat: the major sixth, the fifth harmonic of
  // the F, is louder than the minor sixth, but the minor third is over 100 times the major.
  const std::vector<float> heldThird = {1.0f,   0.001f, 0.278f, 0.872f, 0.007f, 0.408f,
                                        0.009f, 0.899f, 0.002f, 0.021f, 0.106f, 0.037f};
  std::vector<float> minorTemplate = Rotated(KeyProfiles::Raw(1, 2), 9);  // A minor
  minorTemplate[0] = minorTemplate[1] = 4.0f;  // its thirds, C and C#, alike
  const auto withValues = [](std::vector<float> treble,
                             std::initializer_list<std::pair<int, float>> values) {
    for (const auto& [index, value] : values) treble[index] = value;
    return treble;
  };
  const std::vector<float> minorBass = Rotated(KeyProfiles::Raw(0, 2), 9);
  struct Case {
    const char* name;
    std::vector<std::vector<float>> chroma;
    Key scored;  // what the scores alone decide
    Key key;
  };
  const Case cases[] = {
      {"minor triads", {rootBass, minorTriads}, Key::C_MAJOR, Key::C_MINOR},
      {"major triads", {rootBass, majorTriads}, Key::C_MAJOR, Key::C_MAJOR},
      {"fifths", {rootBass, fifths}, Key::C_MAJOR, Key::C_MAJOR},
      {"blues, the sixths major", {bluesBass, blues}, Key::C_MAJOR, Key::C_MAJOR},
      {"a held minor third over fifths", {rootBass, heldThird}, Key::C_MAJOR, Key::C_MINOR},
      // 0.872 is 40.9 times 0.0213 and 38.9 times 0.0224.
      {"a held minor third 41 times the major",
       {rootBass, withValues(heldThird, {{4, 0.0213f}})},
       Key::C_MAJOR,
       Key::C_MINOR},
      {"a held minor third 39 times the major",
       {rootBass, withValues(heldThird, {{4, 0.0224f}})},
       Key::C_MAJOR,
       Key::C_MAJOR},
      {"minor, thirds alike", {minorBass, minorTemplate}, Key::A_MINOR, Key::A_MINOR},
      // A minor's sixths are F 3.52 and F# 2.74.
      {"minor, the major third louder, the sixths minor",
       {minorBass, withValues(minorTemplate, {{1, 4.5f}})},
       Key::A_MINOR,
       Key::A_MINOR},
      {"minor, the major third and sixth louder",
       {minorBass, withValues(minorTemplate, {{1, 4.5f}, {6, 3.6f}})},
       Key::A_MINOR,
       Key::A_MAJOR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scores scores;
    ASSERT_TRUE(kProfiles.Score(c.chroma, scores));
    EXPECT_EQ(kProfiles.Decide(scores), c.scored);
    EXPECT_EQ(kProfiles.Match(c.chroma), c.key);
  }
}

TEST(KeyProfiles, AgreesWithTheModelWhereItsAnswerIsClear) {
  // Random chroma pairs, sparse chords among them, matched here and by the numpy model.
  std::mt19937 random(28);
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  std::vector<std::vector<std::vector<float>>> pairs;
  for (int i = 0; i < 400; ++i) {
    std::vector<std::vector<float>> pair(2, std::vector<float>(12));
    const bool sparse = i % 2 == 1;
    for (auto& profile : pair) {
      for (float& value : profile) {
        value = level(random);
        if (sparse && value < 0.7f) value = 0.0f;
        value *= 1000.0f;
      }
    }
    if (sparse) pair[1][i % 12] += 500.0f;  // never without energy
    if (sparse) pair[0][i % 12] += 500.0f;
    pairs.push_back(pair);
  }
  corvane::test::TempDir dir;
  std::ostringstream input;
  input.precision(9);
  for (const auto& pair : pairs) {
    for (const auto& profile : pair) {
      for (float value : profile) input << value << ' ';
    }
    input << '\n';
  }
  corvane::test::WriteFile(dir / "pairs.txt", input.str());
  std::istringstream answers(test::RunForOutput(std::string("/usr/bin/python3 ") +
                                                    CORVANE_KEY_ORACLE + " match < '" +
                                                    (dir / "pairs.txt") + "'",
                                                dir / "answers.txt"));
  int compared = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    std::int32_t expected = -2;
    double margin = 0.0;
    ASSERT_TRUE(answers >> expected >> margin);
    if (margin <= 1e-4) continue;
    ++compared;
    EXPECT_EQ(static_cast<std::int32_t>(kProfiles.Match(pairs[i])), expected);
  }
  EXPECT_GE(compared, 380);
}

}  // namespace
}  // namespace corvane::analysis
