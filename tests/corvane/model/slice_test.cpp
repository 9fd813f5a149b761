/*
 * Checks a slice's values on three levels: defaults, flags and ranges of a slice on its own, the
 * curves that map a value to 0..1 and back, and commands sent to a slice that sits on pad 0 of a
 * song. The tests in the tree share a step count taken right after the slice is laid, so undo
 * steps are compared with that baseline and not with zero. Cloning is checked last, against a
 * filled and an empty factory.
 */
#include "corvane/model/slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "corvane/model/slice_pad.h"
#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

TEST(SliceValues, NewSliceInOrderWithFlagsAndRanges) {
  struct Row {
    const char* name;
    const char* json;  // the stored form
    bool undoable;
    const char* minimum;  // nullptr: no constraint
    const char* maximum;
    data::NormalisationCurve curve;
    const char* description;
  };
  using C = data::NormalisationCurve;
  // The rows follow the order in which the slice registers its values: the loop pairs them by
  // index and builds the expected JSON from the same rows. A value added to the slice needs a row
  // in the matching place.
  const Row rows[] = {
      {"StartPosition", "0.0", true, nullptr, nullptr, C::LINEAR,
       "The start position of the slice in seconds"},
      {"EndPosition", "0.0", true, nullptr, nullptr, C::LINEAR,
       "The end position of the slice in seconds"},
      {"Color", "\"#ffa500ff\"", false, nullptr, nullptr, C::LINEAR, "The colour of the slice"},
      {"KeySemitoneOffset", "0.0", true, "-24.0000000000", "24.0000000000", C::LINEAR,
       "The key semitone offset for the slice"},
      {"PlaybackSpeed", "1.0", true, "0.2500000000", "4.0000000000", C::LINEAR,
       "The playback speed factor for the slice (1.0: normal speed, 0.5: half speed)"},
      {"Level", "0.0", true, "-12.0000000000", "12.0000000000", C::LINEAR,
       "The level applied to the cue in decibels"},
      {"Attack", "0.0", true, "0.0000000000", "10.0000000000", C::CUBIC,
       "The attack applied to the cue in seconds"},
      {"Release", "0.0", true, "0.0000000000", "10.0000000000", C::CUBIC,
       "How quickly (in seconds) the volume fades down to 0 after a pad/key is released"},
      {"FilterFrequency", "1166.19", true, "80.0000000000", "17000.0000000000", C::LOGARITHMIC,
       "The center frequency in Hz of the combo filter applied to the cue"},
      {"Reverse", "false", true, nullptr, nullptr, C::LINEAR,
       "Whether the cue should be played in reverse or not"},
      {"OutputChannel", "0", true, "0", "16", C::LINEAR, "Output channel for the slice"},
  };
  const Slice slice;
  const auto& values = slice.GetDataValues();
  // Must stop the test on a mismatch, because the loop runs to values.size() and would read past
  // the end of rows.
  ASSERT_EQ(values.size(), std::size(rows));
  std::string expected = "{\"slice\":{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const data::DataValueBase& value = *values[i];
    EXPECT_EQ(value.GetName(), row.name);
    EXPECT_FALSE(value.IsTransient());
    EXPECT_EQ(!value.SkipsUndo(), row.undoable);
    EXPECT_STREQ(value.GetDescription(), row.description);
    const std::vector<std::string> names = value.NamedValueNames();
    // A range shows itself through the named value "MIN", so values of any type can be asked
    // without knowing whether they carry a constraint.
    const bool constrained = std::find(names.begin(), names.end(), "MIN") != names.end();
    EXPECT_EQ(constrained, row.minimum != nullptr);
    if (row.minimum != nullptr) {
      // Turns a double or unsigned variant into text, so "16" and "24.0000000000" also tell the
      // two types apart. Another held type gives "?", which fails the comparison.
      const auto text = [](const data::Variant& v) {
        return v.Visit([](const auto& held) -> std::string {
          using T = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<T, double> || std::is_same_v<T, unsigned>) {
            return data::ValueToText(held);
          }
          return "?";
        });
      };
      EXPECT_EQ(text(value.GetNamedValue("MIN")), row.minimum);
      EXPECT_EQ(text(value.GetNamedValue("MAX")), row.maximum);
      // The origin is the minimum for every ranged value here, even for Level, where 0 dB in the
      // middle might be expected.
      EXPECT_EQ(text(value.GetNamedValue("ORIGIN")), row.minimum);
    }
    // The curve is read for double values that have a constraint. Unranged positions and
    // OutputChannel, an unsigned, pass by.
    if (const auto* number = dynamic_cast<const data::DataValue<double>*>(&value)) {
      if (number->GetConstraint() != nullptr) {
        EXPECT_EQ(number->GetConstraint()->GetCurve(), row.curve);
        // The exponent stays 0.0 whatever the curve, cubic and logarithmic included.
        EXPECT_EQ(number->GetConstraint()->GetExponent(), 0.0);
      }
    }
    expected += std::string(i == 0 ? "" : ",") + "\"" + row.name + "\":" + row.json;
  }
  InstanceModel model;
  // The loop leaves two objects open, the slice and its wrapper, and the added braces close them.
  EXPECT_EQ(model.GetStateSerialization().Serialize(slice), expected + "}}");
  EXPECT_STREQ(slice.GetDescription(),
               "This data group contains the information of a slice which appears associated with "
               "a pad in the palette");
}

TEST(SliceValues, NormalisingAndBack) {
  const Slice slice;
  struct Case {
    const data::DataValue<double>& value;
    double plain;
    double normalised;
  };
  // Logarithmic: the middle of 80..17000 is sqrt(80 * 17000), about 1166.19. Cubic: the cube root
  // of 1.25 / 10 is 0.5. Linear: 12 semitones in -24..24 is 36 / 48 = 0.75, and 0 dB in -12..12 is
  // 12 / 24 = 0.5.
  const Case cases[] = {
      {slice.filterFrequency, 1166.19, 0.5},
      {slice.attack, 1.25, 0.5},
      {slice.release, 10.0, 1.0},
      {slice.level, 0.0, 0.5},
      {slice.keySemitoneOffset, 12.0, 0.75},
      {slice.playbackSpeed, 0.25, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.GetName());
    // 1166.19 is itself rounded, which puts its normalised value roughly 6e-8 away from 0.5. The
    // way there and back has no such error and gets the tighter tolerance.
    EXPECT_NEAR(c.value.GetConstraint()->Normalise(c.plain), c.normalised, 1e-7);
    const auto& constraint = *c.value.GetConstraint();
    EXPECT_NEAR(constraint.Denormalise(constraint.Normalise(c.plain)), c.plain, 1e-9);
  }
}

class SliceInTree : public ModelTest {
 protected:
  void SetUp() override {
    pad = AddSong().GetSlicePalette()->GetSlicePad(0);
    slice = &LaySlice(*pad, 0.0, 0.0);
    // Taken after the slice is laid, so whatever the setup recorded does not count in the tests.
    steps = Steps();
  }
  static constexpr const char* kSlice = "project.sourceSong.slicePalette.slicePad[0].slice.";
  SlicePad* pad = nullptr;
  Slice* slice = nullptr;
  std::size_t steps = 0;
};

TEST_F(SliceInTree, SetDataClampsIntoTheRanges) {
  struct Case {
    const char* name;
    const char* data;
    const char* stored;
  };
  // Each input lies outside its range and lands on the nearer end, while the command still reports
  // success; a client has to read the value back to learn what was stored.
  const Case cases[] = {
      {"KeySemitoneOffset", "30", "24.0000000000"},
      {"PlaybackSpeed", "0.1", "0.2500000000"},
      {"FilterFrequency", "20000", "17000.0000000000"},
      {"OutputChannel", "20", "16"},
      {"Level", "-20", "-12.0000000000"},
      {"Attack", "11.5", "10.0000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetData(std::string(kSlice) + c.name, c.data).type, data::CommandResponse::SUCCESS);
    EXPECT_EQ(slice->FindDataValue(c.name)->ToString(), c.stored);
  }
}

TEST_F(SliceInTree, ColourFromSetData) {
  struct Case {
    const char* parameters;
    const char* error;  // "" for SUCCESS
    Color expected;
  };
  Color half_green(0, 255, 0);
  // The two hex digits 80 are 128, so the alpha is 128 / 255. It is set as that quotient because
  // the colours are compared for equality.
  half_green.alpha = 128 / 255.0;
  const Color magenta;
  const Color unchanged = Slice::DefaultColor();
  // Three outcomes: a readable colour is stored; data that is missing, no string or without a
  // leading '#' is refused and leaves the colour alone; a '#' followed by five or seven digits
  // succeeds but stores the default-constructed colour. For digits that are not hexadecimal, the
  // expected colour comes from the string constructor, so the row checks that both routes agree.
  const Case cases[] = {
      {"{\"data\":\"#00ff00\"}", "", Color(0, 255, 0)},
      {"{\"data\":\"#00ff0080\"}", "", half_green},
      {"{\"data\":\"00ff00\"}", "Could not successfully deserialize the data parameter!",
       unchanged},
      {"{\"data\":\"\"}", "Could not successfully deserialize the data parameter!", unchanged},
      {"{\"data\":12}", "Could not successfully deserialize the data parameter!", unchanged},
      {"{}", "No valid 'data' parameter to read from!", unchanged},
      {"{\"data\":\"#12345\"}", "", magenta},
      {"{\"data\":\"#1234567\"}", "", magenta},
      {"{\"data\":\"#zzzzzz\"}", "", Color("zzzzzz")},
      {"{\"data\":\"#zzzzzzzz\"}", "", Color("zzzzzzzz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    // Refused rows expect the default colour, so the result of the row before must be wiped first.
    slice->color.Set(Slice::DefaultColor());
    const data::CommandResponse response =
        Run(std::string(kSlice) + "Color", "SetData", c.parameters);
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(response.type, *c.error == '\0' ? data::CommandResponse::SUCCESS
                                              : data::CommandResponse::INVALID_COMMAND);
    EXPECT_EQ(slice->color.Get(), c.expected);
  }
  // Neither the direct resets nor the accepted commands may have recorded a step.
  EXPECT_EQ(Steps(), steps);
}

TEST_F(SliceInTree, ColourLeavesNoUndoStepWhileLevelUndoes) {
  ASSERT_EQ(SetData(std::string(kSlice) + "Color", "\"#0000ffff\"").type,
            data::CommandResponse::SUCCESS);
  EXPECT_EQ(Steps(), steps);
  ASSERT_EQ(SetData(std::string(kSlice) + "Level", "3.0").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(Steps(), steps + 1);
  // The colour change came first and was not recorded, so this Undo takes back Level and the
  // colour stays blue.
  ASSERT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(slice->level.Get(), 0.0);
  EXPECT_EQ(slice->color.Get(), Color(0, 0, 255));
}

TEST_F(SliceInTree, CloneIsIndependent) {
  slice->reverse.Set(true);
  slice->color.Set(Color(0, 0, 255));
  slice->level.Set(3.0);
  std::unique_ptr<Slice> copy = slice->Clone(model.GetFactory());
  ASSERT_NE(copy, nullptr);
  // The copy starts outside any tree: no parent and no registry until someone adds it.
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetRegistry(), nullptr);
  EXPECT_EQ(Stored(*copy), Stored(*slice));
  // Changing the copy after the comparison shows that the two share no values.
  copy->level.Set(-6.0);
  copy->reverse.Set(false);
  EXPECT_EQ(slice->level.Get(), 3.0);
  EXPECT_TRUE(slice->reverse.Get());
  // Clone builds the copy through the factory, so a factory with nothing registered gives nullptr,
  // which callers have to expect.
  data::DataGroupFactory empty;
  EXPECT_EQ(slice->Clone(empty), nullptr);
}

}  // namespace
}  // namespace corvane::quillfin::model
