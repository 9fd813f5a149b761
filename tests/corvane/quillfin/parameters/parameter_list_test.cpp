// The 242 host parameters built from the model's prototypes, compared whole with the list the
// product defines; their text conversions; the BPM texts on the live song's bounds; the 'PIds'
// answer.
#include "corvane/quillfin/plugin_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "corvane/data/data_constraint.h"
#include "corvane/model/application.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/project.h"
#include "corvane/model/source_song.h"
#include "corvane/quillfin/parameters/golden_parameters.h"
#include "support/comma_locale.h"

namespace corvane::quillfin {
namespace {

// Builds the whole parameter list from a fresh model, for the tests that need no live song.
// Members are initialised in declaration order, so model and bounds must stay above list, whose
// construction uses both. Nothing here feeds bounds from a song, so BPM texts use the fixed range
// of 1 to 999.
struct Built {
  Built() : list(BuildPluginParameters(model.GetFactory(), bounds)) {}

  const PluginParameterDefinition& Row(int row) const { return list.at(row - 1); }
  // Throws on an unknown id, so a misspelt one fails the test instead of yielding a wrong entry.
  // The reference points into list and lasts only as long as this object.
  const PluginParameterDefinition& Id(const std::string& id) const {
    for (const auto& definition : list) {
      if (definition.id == id) return definition;
    }
    throw std::out_of_range(id);
  }
  // Calls the conversion directly, so the parameter must have one; SOURCE_SONG_DETUNE, for
  // instance, does not.
  std::string Text(const std::string& id, float value) const { return Id(id).valueToText(value); }
  float Value(const std::string& id, const std::string& text) const {
    return Id(id).textToValue(text);
  }

  model::InstanceModel model;
  std::shared_ptr<SourceSongBpmBounds> bounds = std::make_shared<SourceSongBpmBounds>();
  PluginParameterDefinitions list;
};

TEST(PluginParameterList, IsTheDefinedListOf242InHostOrder) {
  const Built built;
  const std::vector<test::GoldenParameter> golden = test::GoldenParameters();
  ASSERT_EQ(golden.size(), 242u);
  ASSERT_EQ(built.list.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) {
    const test::GoldenParameter& row = golden[i];
    const PluginParameterDefinition& definition = built.list[i];
    SCOPED_TRACE("row " + std::to_string(row.row) + " " + row.id);
    // Checks the expected table itself. Its pad rows are numbered by a running counter, three per
    // pad from 14 to 109 and four per pad from 110 to 237, and must meet the literal 238 that
    // follows.
    ASSERT_EQ(row.row, static_cast<int>(i) + 1);
    EXPECT_EQ(definition.id, row.id);
    EXPECT_EQ(definition.name, row.name);
    EXPECT_EQ(definition.label, row.label);
    EXPECT_FLOAT_EQ(definition.range.start, row.min);
    EXPECT_FLOAT_EQ(definition.range.end, row.max);
    EXPECT_FLOAT_EQ(definition.range.interval, row.step);
    EXPECT_FLOAT_EQ(definition.defaultValue, row.defaultValue);
    EXPECT_EQ(definition.kind, PluginParameterDefinition::kContinuous);
    // Only an empty text means no conversion. The single space of rows such as DELETE is a real
    // text and takes the other branch.
    if (row.defaultText.empty()) {
      EXPECT_FALSE(definition.valueToText);
    } else {
      ASSERT_TRUE(definition.valueToText);
      EXPECT_EQ(definition.valueToText(definition.defaultValue), row.defaultText);
    }
  }
}

TEST(PluginParameterList, NoPadIdAbove31AndNoIdTwice) {
  const Built built;
  std::set<std::string> ids;
  for (const auto& definition : built.list) {
    EXPECT_TRUE(ids.insert(definition.id).second) << definition.id;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (definition.id.rfind("PAD_", 0) != 0) continue;
    // Parsing stops at the first non-digit: PAD_31_REVERSE leaves "31_REVERSE", which gives 31.
    const int pad = std::stoi(definition.id.substr(4));
    EXPECT_GE(pad, 0);
    EXPECT_LE(pad, 31) << definition.id;
  }
}

TEST(PluginParameterList, TextsAndTypedValues) {
  const Built built;
  // Serves both tables: in the first the text is the expected result of the value, in the second
  // the value is the expected result of the text.
  struct Case {
    const char* id;
    float value;
    const char* text;
  };
  // Stretch shows the change from normal speed, so 1.25 gives 25 and 0.25 gives -75. The switches
  // differ at the midpoint: 0.5 is still the lower state for PLAY_MODE but already the upper one
  // for VOICE_MODE and PAD_31_REVERSE. Times change from ms to s at exactly 1.
  const Case texts[] = {
      {"PAD_0_STRETCH", 1.25f, "25"},
      {"PAD_3_STRETCH", 0.25f, "-75"},
      {"PAD_3_STRETCH", 4.0f, "300"},
      {"PAD_0_RELEASE", 0.0f, "Off"},
      {"PAD_0_RELEASE", 0.5f, "500.00 ms"},
      {"PAD_0_RELEASE", 2.0f, "2.00 s"},
      {"PAD_0_ATTACK", 0.0f, "0.00 ms"},
      {"PAD_0_ATTACK", 0.999f, "999.00 ms"},
      {"PAD_0_ATTACK", 1.0f, "1.00 s"},
      {"GLIDE_DURATION", 0.0f, "Off"},
      {"GLIDE_DURATION", 0.25f, "250.00 ms"},
      {"PLAY_MODE", 0.5f, "Trigger"},
      {"PLAY_MODE", 0.51f, "Hold"},
      {"VOICE_MODE", 0.5f, "Poly"},
      {"VOICE_MODE", 0.49f, "Mono"},
      {"PAD_31_REVERSE", 0.5f, "On"},
      {"GLIDE_MODE", 1.0f, "Sustain"},
      {"SOURCE_SONG_SYNC_TO_HOST", 0.0f, "Off"},
      {"AUTO_SET_MODE", 0.0f, "Key Shift Pad"},
      {"AUTO_SET_MODE", 1.0f, "Random"},
      {"AUTO_SET_MODE", 2.0f, "Slicer"},
      {"AUTO_SET_MODE", 3.0f, "Find Samples"},
      {"AUTO_SET_MODE", 4.0f, "Corvane Mixdesk"},
      {"AUTO_SET_MODE", 7.0f, "Unknown"},
      {"AUTO_SET_MODE", -1.0f, "Unknown"},
      {"PAD_0_FILTER", 0.5f, "1166"},
      {"PAD_0_FILTER", 0.0f, "80"},
      {"PAD_0_FILTER", 1.0f, "17000"},
      {"PAD_0_LEVEL", -11.5f, "-11.50"},
      {"SOURCE_SONG_SEEK", 12.345f, "12.35"},
      {"SOURCE_SONG_KEY_SEMITONE_OFFSET", -3.0f, "-3"},
      {"PAD_9_KEY_SHIFT", 12.0f, "12"},
      {"DELETE", 1.0f, " "},
      {"SOURCE_SONG_BPM", 0.0f, "1"},
      {"SOURCE_SONG_BPM", 1.0f, "999"},
      {"SOURCE_SONG_BPM", 0.5f, "500"},
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.value));
    EXPECT_EQ(built.Text(c.id, c.value), c.text);
  }
  // Numbers may carry leading blanks and a trailing unit, and text without digits reads as 0.
  // Choice names must match in case, so "random" falls back to 0, as does "1" for a switch that
  // expects "On".
  const Case values[] = {
      {"PAD_0_STRETCH", 0.5f, "-50"},
      {"PAD_0_STRETCH", 1.25f, "25 %"},
      {"AUTO_SET_MODE", 1.0f, "Random"},
      {"AUTO_SET_MODE", 0.0f, "random"},
      {"AUTO_SET_MODE", 4.0f, "Corvane Mixdesk"},
      {"PLAY_MODE", 1.0f, "Hold"},
      {"PLAY_MODE", 0.0f, "hold"},
      {"PAD_0_REVERSE", 1.0f, "On"},
      {"PAD_0_REVERSE", 0.0f, "1"},
      {"SOURCE_SONG_SEEK", 42.5f, " 42.5%"},
      {"SOURCE_SONG_SEEK", 0.0f, "%"},
      {"PAD_0_KEY_SHIFT", -7.0f, "-7 st"},
      {"DELETE", 0.0f, "1"},
      {"SOURCE_SONG_BPM", 0.5f, "500"},
      {"SOURCE_SONG_BPM", 0.0f, "1"},
  };
  for (const Case& c : values) {
    SCOPED_TRACE(std::string(c.id) + " '" + c.text + "'");
    EXPECT_FLOAT_EQ(built.Value(c.id, c.text), c.value);
  }
  // The middle of the filter range is the geometric mean of its ends, the square root of 80 *
  // 17000, about 1166.19. The typed text is rounded, hence the tolerance.
  const float filterHalf = built.Value("PAD_0_FILTER", "1166.19");
  EXPECT_NEAR(filterHalf, 0.5f, 1e-5f);
  // Level reads no typed text, detune has no conversion of its own at all: the framework's.
  EXPECT_FALSE(built.Id("PAD_0_LEVEL").textToValue);
  EXPECT_FALSE(built.Id("SOURCE_SONG_DETUNE").valueToText);
  EXPECT_FALSE(built.Id("SOURCE_SONG_DETUNE").textToValue);
}

TEST(PluginParameterList, CurvedRangesMapPositionsThroughTheModelsCurve) {
  const Built built;
  const data::DataConstraint<double> cubicTen(0, 10, data::NormalisationCurve::CUBIC);
  const data::DataConstraint<double> cubicFive(0, 5, data::NormalisationCurve::CUBIC);
  struct Case {
    const char* id;
    const data::DataConstraint<double>& curve;
  };
  for (const Case& c : {Case{"PAD_0_ATTACK", cubicTen}, Case{"PAD_31_RELEASE", cubicTen},
                        Case{"GLIDE_DURATION", cubicFive}}) {
    SCOPED_TRACE(c.id);
    const ParameterRange& range = built.Id(c.id).range;
    for (const double position : {0.0, 0.25, 0.5, 0.9, 1.0}) {
      EXPECT_FLOAT_EQ(range.Denormalise(static_cast<float>(position)),
                      static_cast<float>(c.curve.Denormalise(position)));
    }
    EXPECT_FLOAT_EQ(range.Normalise(1.25f), static_cast<float>(c.curve.Normalise(1.25)));
  }
  // A fixed number beside the comparisons with the model's curve, which would still agree if both
  // sides changed together: 10 * 0.5^3 = 1.25.
  EXPECT_FLOAT_EQ(built.Id("PAD_0_ATTACK").range.Denormalise(0.5f), 1.25f);
}

TEST(PluginParameterList, BpmTextsOfEveryWholeBpmReadBackWhole) {
  const Built built;
  const data::DataConstraint<double> fixed(1, 999);
  const PluginParameterDefinition& bpm = built.Id("SOURCE_SONG_BPM");
  EXPECT_EQ(bpm.valueToText(119.0f / 998.0f), "120");
  for (int n = 1; n <= 999; ++n) {
    // Position is (n - 1) / 998, so 120 sits at 119 / 998. Narrowing to float can land slightly
    // below the whole number, so the text has to round; cutting off the fraction could show one
    // BPM less.
    const float position = static_cast<float>(fixed.Normalise(n));
    ASSERT_EQ(bpm.valueToText(position), std::to_string(n)) << position;
  }
}

TEST(PluginParameterList, BpmTextsFollowTheLiveSongsConstraintWithoutHoldingTheModel) {
  auto model = std::make_unique<model::InstanceModel>();
  auto bounds = std::make_shared<SourceSongBpmBounds>();
  const PluginParameterDefinitions list = BuildPluginParameters(model->GetFactory(), bounds);
  const PluginParameterDefinition& bpm = list.at(3);
  ASSERT_EQ(bpm.id, "SOURCE_SONG_BPM");
  // Held by pointer so that the test can destroy it, and then the model, while the list lives on.
  auto follower = std::make_unique<SourceSongBpmFollower>(model->GetApplication(), bounds);

  model::Project& project = model->GetProject();
  auto* song = project.AddChildGroup(std::make_unique<model::SourceSong>());
  ASSERT_NE(song, nullptr);
  // A song without a constraint of its own yet: the fixed bounds.
  EXPECT_EQ(bpm.valueToText(0.5f), "500");
  // The engine gives the song its bounds and announces them.
  song->bpm.SetConstraint(std::make_unique<data::DataConstraint<double>>(60.0, 240.0));
  song->BpmConstraintChangedCallbacks.Invoke(nullptr);
  // Halfway between the song's bounds: 60 + 0.5 * 180 = 150. Reading back, 90 gives 30 / 180.
  EXPECT_EQ(bpm.valueToText(0.5f), "150");
  EXPECT_EQ(bpm.valueToText(1.0f), "240");
  EXPECT_FLOAT_EQ(bpm.textToValue("90"), 0.1666667f);
  // A song that comes with its bounds is read at once.
  project.RemoveChildGroup(song);
  // Removing the song brings the fixed upper bound back.
  EXPECT_EQ(bpm.valueToText(1.0f), "999");
  auto next = std::make_unique<model::SourceSong>();
  next->bpm.SetConstraint(std::make_unique<data::DataConstraint<double>>(100.0, 200.0));
  project.AddChildGroup(std::move(next));
  EXPECT_EQ(bpm.valueToText(0.0f), "100");
  // With the model gone (as in the processor's destruction) the texts still answer.
  follower.reset();
  // The follower goes first because it was built on this model's application. The last song's
  // upper bound, 200, must survive in the shared bounds; project dangles from here on.
  model.reset();
  EXPECT_EQ(bpm.valueToText(1.0f), "200");
}

TEST(PluginParameterList, VendorListHoldsEveryParameterInHostOrderInRangeUnits) {
  const Built built;
  // Limits are compared in range units, so a key shift has a minimum of -24, not 0.
  test::ExpectParameterListJson(ParameterListJson(built.list));
}

using CommaLocale = test::CommaLocale;

// TEST_F builds a class name from the fixture's name, so it needs the unqualified alias. Under a
// decimal comma, locale-dependent conversion would write "1,50" and stop reading "42.5" at 42.
TEST_F(CommaLocale, ParameterTextsKeepTheirPoint) {
  const Built built;
  EXPECT_EQ(built.Text("PAD_0_LEVEL", 1.5f), "1.50");
  EXPECT_EQ(built.Text("PAD_0_RELEASE", 0.5f), "500.00 ms");
  EXPECT_EQ(built.Text("SOURCE_SONG_SEEK", 99.5f), "99.50");
  EXPECT_FLOAT_EQ(built.Value("SOURCE_SONG_SEEK", "42.5"), 42.5f);
  // 1 - 50.5 / 100 = 0.495; losing the fraction at the point would give 0.5.
  EXPECT_FLOAT_EQ(built.Value("PAD_0_STRETCH", "-50.5"), 0.495f);
}

}  // namespace
}  // namespace corvane::quillfin
