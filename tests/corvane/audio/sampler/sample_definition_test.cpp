/*
 * Checks the table of sample parameters and the sample objects built from it. The standard
 * definition is compared row by row with a literal table, and a derived definition has to place
 * its own ids behind the standard ones. Bare samples built from both definitions show that the
 * values vector is sized and filled from the defaults, with the parameter id as its index. A
 * listener that records its calls shows what SetParameter reports and what it drops.
 */
#include "corvane/audio/sampler/sample_definition.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "corvane/audio/sampler/sample.h"

namespace corvane::audio {
namespace {

using Kind = SampleDefinition::ParameterKind;

// The row's position is the parameter id, so inserting or moving a parameter shifts the rows
// behind it and fails here. Append new parameters instead.
TEST(StandardSampleDefinition, ListsTheTwentyFiveParametersInIdOrder) {
  struct Row {
    const char* name;
    double defaultValue;
    Kind kind;
  };
  const Row rows[] = {
      {"MinimumAttack", 0, Kind::SAMPLE_ONLY},
      {"MinimumRelease", 0, Kind::SAMPLE_ONLY},
      {"StartPosition", 0, Kind::SAMPLE_ONLY},
      {"EndPosition", 0, Kind::SAMPLE_ONLY},
      {"SeekPosition", 0, Kind::VOICE_ONLY},
      {"PitchSemitoneOffset", 0, Kind::SAMPLE_AND_VOICE},
      {"PlaybackSpeed", 1, Kind::SAMPLE_AND_VOICE},
      {"PitchShiftingMethod", 0, Kind::SAMPLE_AND_VOICE},
      {"LoopStartPosition", -1, Kind::SAMPLE_AND_VOICE},
      {"LoopEndPosition", -1, Kind::SAMPLE_AND_VOICE},
      {"LoopCrossfade", 0, Kind::SAMPLE_AND_VOICE},
      {"LoopCrossfadeType", 0, Kind::SAMPLE_AND_VOICE},
      {"Attack", 0, Kind::SAMPLE_ONLY},
      {"Decay", 0, Kind::SAMPLE_ONLY},
      {"Sustain", 1, Kind::SAMPLE_ONLY},
      {"Release", 0, Kind::SAMPLE_ONLY},
      {"AdsrOn", 1, Kind::VOICE_ONLY},
      {"FadeIn", 0, Kind::SAMPLE_ONLY},
      {"FadeOut", 0, Kind::SAMPLE_ONLY},
      {"Gain", 1, Kind::SAMPLE_ONLY},
      {"Reverse", 0, Kind::SAMPLE_ONLY},
      {"IgnoreNoteOff", 0, Kind::SAMPLE_ONLY},
      {"PlayheadPosition", 0, Kind::REPORTED},
      {"SampleId", -1, Kind::REPORTED},
      {"LastPlayingVoiceId", -1, Kind::REPORTED},
  };
  const StandardSampleDefinition definition;
  ASSERT_EQ(definition.GetNumParameters(), 25u);
  ASSERT_EQ(definition.GetStandardParameters().size(), 25u);
  for (std::size_t id = 0; id < 25; ++id) {
    SCOPED_TRACE(rows[id].name);
    const SampleDefinition::ParameterInfo& info = definition.GetParameters()[id];
    EXPECT_EQ(info.name, rows[id].name);
    EXPECT_EQ(info.defaultValue, rows[id].defaultValue);
    EXPECT_EQ(info.kind, rows[id].kind);
    // The definition offers the same entries by number and by enumerator, and both must agree. A
    // missing key makes at() throw, which fails the test.
    const auto& mapped =
        definition.GetStandardParameters().at(static_cast<StandardSampleDefinition::Parameter>(id));
    EXPECT_EQ(mapped.name, info.name);
  }
  // The loop compares positions, not enumerators, so two enumerators are pinned to their rows:
  // IgnoreNoteOff is row 21 and LastPlayingVoiceId row 24.
  EXPECT_EQ(StandardSampleDefinition::IGNORE_NOTE_OFF, 21u);
  EXPECT_EQ(StandardSampleDefinition::LAST_PLAYING_VOICE_ID, 24u);
  EXPECT_EQ(static_cast<int>(Kind::REPORTED), 3);
}

// Like the engine's definition: two more parameters after the standard ones.
class ExtendedDefinition : public StandardSampleDefinition {
 public:
  // The ids are listed as 26, then 25. The test expects the id, not the order of listing, to
  // decide the place.
  ExtendedDefinition() {
    AppendParameters(
        {{26, {"Second", 0.25, Kind::VOICE_ONLY}}, {25, {"First", 0.5, Kind::SAMPLE_ONLY}}});
  }
};

// The smallest concrete Sample. It reports no audio, because these tests only touch the values and
// the public fields.
class TestSample : public Sample {
 public:
  using Sample::Sample;
  std::int64_t GetNumFrames() const override { return 0; }
  double GetSampleRate() const override { return 0; }
  double GetDuration() const override { return 0; }
};

// Keeps the notifications in order of arrival, so a test can compare the whole list and catch
// extra calls as well as missing ones.
class RecordingListener : public Sample::Listener {
 public:
  struct Call {
    std::int32_t sampleId;
    std::uint32_t index;
    double value;
    bool operator==(const Call& o) const {
      return sampleId == o.sampleId && index == o.index && value == o.value;
    }
  };
  void OnParameterChanged(std::int32_t sampleId, std::uint32_t index, double value) override {
    calls.push_back({sampleId, index, value});
  }
  std::vector<Call> calls;
};

TEST(StandardSampleDefinition, ADerivedDefinitionAppendsItsIdsInOrder) {
  const ExtendedDefinition definition;
  ASSERT_EQ(definition.GetNumParameters(), 27u);
  EXPECT_EQ(definition.GetParameters()[24].name, "LastPlayingVoiceId");
  EXPECT_EQ(definition.GetParameters()[25].name, "First");
  EXPECT_EQ(definition.GetParameters()[26].name, "Second");
  const TestSample sample(definition);
  ASSERT_EQ(sample.values.size(), 27u);
  EXPECT_EQ(sample.values[25], 0.5);
  EXPECT_EQ(sample.values[26], 0.25);
}

TEST(Sample, StartsWithTheDefinitionsDefaultsAndItsFieldDefaults) {
  const StandardSampleDefinition& definition = GetDefaultSampleDefinition();
  // Both calls return the same object, so samples may share it.
  EXPECT_EQ(&definition, &GetDefaultSampleDefinition());
  const TestSample sample(definition);
  ASSERT_EQ(sample.values.size(), 25u);
  for (std::size_t id = 0; id < 25; ++id)
    EXPECT_EQ(sample.values[id], definition.GetParameters()[id].defaultValue) << id;
  // The sample refers to the definition it was given rather than to a copy, so the definition has
  // to outlive it.
  EXPECT_EQ(&sample.GetDefinition(), &definition);
  EXPECT_EQ(sample.id, -1);
  EXPECT_EQ(sample.nominalNote, 60);
  EXPECT_TRUE(sample.polyphonic);
  EXPECT_FALSE(sample.sync);
  EXPECT_EQ(sample.lowNote, 0);
  EXPECT_EQ(sample.highNote, 127);
  EXPECT_EQ(sample.lowVelocity, 0);
  EXPECT_EQ(sample.highVelocity, 127);
  EXPECT_EQ(sample.playMode, PlayMode::ALWAYS);
  EXPECT_EQ(sample.outputChannels.firstChannel, 0);
  EXPECT_EQ(sample.outputChannels.numChannels, 2);
  EXPECT_EQ(sample.velocityDivisor, 0.0);
  EXPECT_EQ(sample.listener, nullptr);
  EXPECT_EQ(static_cast<int>(PlayMode::NEVER), 3);
}

TEST(Sample, SetParameterStoresAndTellsTheListenerButIgnoresIndicesPastTheEnd) {
  TestSample sample(GetDefaultSampleDefinition());
  // With a null listener the value is still stored, and nothing is reported later when a listener
  // is attached.
  sample.SetParameter(StandardSampleDefinition::GAIN, 0.5);  // no listener yet
  RecordingListener listener;
  sample.listener = &listener;
  sample.id = 7;
  sample.SetParameter(StandardSampleDefinition::REVERSE, 1.0);
  const std::vector<double> before = sample.values;
  // The ids run from 0 to 24, so 25 is the first index past the end. Neither call may write a
  // value or grow the vector.
  sample.SetParameter(25, 3.0);
  sample.SetParameter(1000, 3.0);
  EXPECT_EQ(sample.values, before);
  EXPECT_EQ(sample.values[StandardSampleDefinition::GAIN], 0.5);
  EXPECT_EQ(sample.values[StandardSampleDefinition::REVERSE], 1.0);
  // Of four calls only one is reported, as sample 7, REVERSE (20) and 1.0. The gain came before
  // the listener, and the other two indices were refused.
  EXPECT_EQ(listener.calls, (std::vector<RecordingListener::Call>{{7, 20, 1.0}}));
}

}  // namespace
}  // namespace corvane::audio
