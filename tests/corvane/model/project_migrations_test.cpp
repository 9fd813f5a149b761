// The steps from document version 13 to 32, over old projects made in the test.
#include "corvane/model/project_migrations.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "corvane/data/json_parsing.h"
#include "corvane/model/model_classes.h"
#include "corvane/model/project_schema.h"
#include "model_fixture.h"
#include "support/temp_dir.h"
#include "version_downgrader.h"

namespace corvane::quillfin::model {
namespace {

// A text that does not parse is reported as a failure, yet the test goes on with whatever the
// document then holds.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document document;
  data::JsonParseFailure failure;
  EXPECT_TRUE(data::ParseJson(text, document, failure)) << text;
  return document;
}

// Saves, in today's layout, a project limited to what version k could hold. It is the starting
// point for the downgrader and also the expected result of migrating back.
std::string CurrentText(int k) {
  InstanceModel model;
  const data::ScopedRecordingPause pause(&model.GetHistory());
  test::FillProjectOfVersion(model.GetProject(), k);
  return model.SaveState();
}

// The factory supplies the classes and defaults that the schema and some steps read. The two
// streams collect messages across all the schemas a test makes.
class Migrations : public ::testing::Test {
 protected:
  Migrations() { RegisterModelClasses(factory); }
  // Runs one step on the project text and answers the step's result and the text after it.
  std::pair<bool, std::string> Step(int from, const std::string& project) {
    // The step edits the document in place and the text is written whatever the result, so a
    // failing step also shows which of its changes stayed. The caller chooses the step, and the
    // project text needs no "Version".
    ProjectSchema schema(factory, out, err);
    rapidjson::Document document = Parse("{\"project\":" + project + "}");
    const bool result = schema.RunStep(from, document);
    return {result, data::WriteJson(document["project"])};
  }
  data::DataGroupFactory factory;
  std::ostringstream out, err;
};

// Every version from 13 on, written by the downgrader from a project that version could hold,
// comes back as that project byte for byte.
TEST_F(Migrations, EveryOldVersionRestoresToTheProjectItCameFrom) {
  for (int k = 13; k <= 31; ++k) {
    SCOPED_TRACE("version " + std::to_string(k));
    const std::string current = CurrentText(k);
    const std::string old = test::Downgrade(current, k);
    ASSERT_FALSE(old.empty());
    // Guards against a downgrader that hands back the current text, which would restore without
    // running a step.
    EXPECT_NE(old.find("\"Version\":" + std::to_string(k)), std::string::npos);
    InstanceModel model;
    std::ostringstream messages;
    model.SetReportStreams(messages, messages);
    const auto result = model.RestoreState(old);
    EXPECT_EQ(result.status, 0) << messages.str();
    EXPECT_TRUE(result.replaced);
    EXPECT_EQ(model.SaveState(), current);
  }
}

// Where each step that can fail stops the chain: status 1, "Version" 32, and none of the later
// additions ("Quantize" comes with the last step).
TEST_F(Migrations, FailingTwinsShowWhereTheChainStopped) {
  // An old project with one defect: the change takes away, or gives another kind to, something the
  // step from that version needs.
  struct Twin {
    int version;
    std::function<void(rapidjson::Document&)> break_it;
  };
  // The reference return type lets the twins edit the document itself; returning by value would
  // need a copy, which rapidjson does not allow.
  const auto song = [](rapidjson::Document& d) -> rapidjson::Value& {
    return d["project"]["sourceSong"];
  };
  const Twin twins[] = {
      {13, [&](rapidjson::Document& d) { song(d).RemoveMember("IsScrubbing"); }},
      {14,
       [&](rapidjson::Document& d) {
         song(d)["slicePalette"].RemoveMember("ActiveSlicePadIndex");
       }},
      {15, [&](rapidjson::Document& d) { song(d)["slicePalette"]["slicePad"].SetObject(); }},
      {16,
       [&](rapidjson::Document& d) {
         song(d)["slicePalette"]["slicePad"][0]["slice"].RemoveMember("Length");
       }},
      {21, [&](rapidjson::Document& d) { song(d).RemoveMember("slicePalette"); }},
      {23, [&](rapidjson::Document& d) { song(d).RemoveMember("ViewPeriod"); }},
  };
  for (const Twin& twin : twins) {
    SCOPED_TRACE("version " + std::to_string(twin.version));
    // The defect is put in after the downgrade, so the chain starts with the very step that has to
    // fail on it.
    rapidjson::Document document = Parse(test::Downgrade(CurrentText(twin.version), twin.version));
    twin.break_it(document);
    ProjectSchema schema(factory, out, err);
    const std::string migrated = schema.Migrate(data::WriteJson(document));
    EXPECT_EQ(schema.GetStatus(), 1);
    // The reached version equals the starting one because no step was completed, although the text
    // already says 32.
    EXPECT_EQ(schema.GetReachedVersion(), twin.version);
    // The brace in the pattern also requires "Version" to be the last member of its object.
    EXPECT_NE(migrated.find("\"Version\":32}"), std::string::npos);
    EXPECT_EQ(migrated.find("\"Quantize\""), std::string::npos);
  }
}

// A song prototype whose defaults are of another kind makes 26 → 27 and 30 → 31 fail.
class OddSong : public data::DataGroup {
 public:
  // The regular song has a number for GlideDuration and texts for the other two, as the results of
  // steps 26 and 30 below show; here the kinds are changed round.
  OddSong() : DataGroup("sourceSong", "defaults of another kind") {
    CreateDataValue<std::string>("GlideDuration", "zero", "");
    CreateDataValue<int>("GlideMode", 0, "");
    CreateDataValue<double>("PitchShiftingMethod", 0.0, "");
  }
};

TEST_F(Migrations, StepsThatReadTheFactorysDefaults) {
  data::DataGroupFactory odd;
  // OddSong shares the group name "sourceSong" with the regular song. The test relies on the entry
  // made first staying in force, so this has to come before RegisterModelClasses.
  odd.RegisterCreator<OddSong>();
  RegisterModelClasses(odd);
  for (int version : {26, 30}) {
    SCOPED_TRACE(version);
    ProjectSchema schema(odd, out, err);
    const std::string migrated = schema.Migrate(test::Downgrade(CurrentText(version), version));
    EXPECT_EQ(schema.GetStatus(), 1);
    EXPECT_EQ(schema.GetReachedVersion(), version);
    EXPECT_EQ(migrated.find("\"Quantize\""), std::string::npos);
  }
  // The same two steps with the fixture's regular factory: the missing members are added with the
  // song's defaults.
  const auto [result, text] = Step(26, R"({"sourceSong":{}})");
  EXPECT_TRUE(result);
  EXPECT_EQ(text, R"({"sourceSong":{"GlideDuration":0.0,"GlideMode":"0"}})");
  EXPECT_EQ(Step(30, R"({"sourceSong":{}})").second,
            R"({"sourceSong":{"PitchShiftingMethod":"0"}})");
}

// A false result does not mean an untouched project. In the third case the pad without "Length"
// stays as it was, while the next one is still converted, with an end of 1.0 + 1.0 = 2.0.
TEST_F(Migrations, TheEdgeCasesOfTheSteps) {
  struct Case {
    int from;
    const char* project;
    bool result;
    // The contents of "project" after the step, expected for failing steps as well.
    const char* after;
  };
  // For 16 → 17, source 10.0 and length 2.0 give a start of 10.0 and an end of 12.0, swapped when
  // the slice is reversed. Two values of 1e308 add up to more than a double holds, so that slice
  // keeps its old members and the step fails. For 21 → 22, a trailing comma is harmless, but "x",
  // "1e999" and "nan" are dropped from the beat list and make the step fail, while 1.0 and 2.0
  // remain.
  const Case cases[] = {
      // 16 → 17: positions from source and length, in either member order.
      {16,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":true,"SourcePosition":10.0,"Length":2.0}}]}}})",
       true,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":true,"StartPosition":12.0,"EndPosition":10.0}}]}}})"},
      {16,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Length":2.0,"SourcePosition":10.0,"Reverse":false}}]}}})",
       true,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":false,"StartPosition":10.0,"EndPosition":12.0}}]}}})"},
      {16,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":false,"SourcePosition":1.0}},{"slice":{"Reverse":false,"SourcePosition":1.0,"Length":1.0}}]}}})",
       false,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":false,"SourcePosition":1.0}},{"slice":{"Reverse":false,"StartPosition":1.0,"EndPosition":2.0}}]}}})"},
      {16,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":false,"SourcePosition":1e308,"Length":1e308}}]}}})",
       false,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":false,"SourcePosition":1e308,"Length":1e308}}]}}})"},
      {16,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":false,"SourcePosition":"1","Length":1.0}}]}}})",
       false,
       R"({"sourceSong":{"slicePalette":{"slicePad":[{"slice":{"Reverse":false,"SourcePosition":"1","Length":1.0}}]}}})"},
      // 21 → 22: texts to typed forms.
      {21,
       R"({"sourceSong":{"BeatGrid":"0.5,1.0,1.5,","Key":-1,"slicePalette":{"AutoSetModeState":2,"CurrentSlicerSlicePositions":",,2","slicePad":[{"slice":{"Color":"ff000080"}},{"slice":{"Color":""}},{"slice":{"Color":7}},{}]}}})",
       true,
       R"({"sourceSong":{"BeatGrid":[0.5,1.0,1.5],"Key":"-1","slicePalette":{"AutoSetModeState":"2","CurrentSlicerSlicePositions":[2.0],"slicePad":[{"slice":{"Color":"#ff000080"}},{"slice":{"Color":""}},{"slice":{"Color":7}},{}]}}})"},
      {21, R"({"sourceSong":{"BeatGrid":"1.0,x,1e999,nan,2.0","SampleFinderResult":"1|2,"}})",
       false, R"({"sourceSong":{"BeatGrid":[1.0,2.0],"SampleFinderResult":"1|2"}})"},
      // 23 → 24: the period becomes the detail; a period no detail can come from gives 57.
      {23, R"({"sourceSong":{"ViewPeriod":12.0}})", true, R"({"sourceSong":{"ViewDetail":57.0}})"},
      {23, R"({"sourceSong":{"ViewPeriod":0.0}})", true, R"({"sourceSong":{"ViewDetail":57.0}})"},
      {23, R"({"sourceSong":{"ViewPeriod":-3.0}})", true, R"({"sourceSong":{"ViewDetail":57.0}})"},
      {23, R"({"sourceSong":{"ViewPeriod":1e-320}})", true,
       R"({"sourceSong":{"ViewDetail":57.0}})"},
      {23, R"({"sourceSong":{"ViewPeriod":"12"}})", true, R"({"sourceSong":{"ViewDetail":57.0}})"},
      // 27 → 28: the beat list becomes a tempo map, or none.
      {27, R"({"sourceSong":{"BeatGrid":[0.0,0.5],"OriginalBPM":0.0}})", true,
       R"({"sourceSong":{"OriginalBPM":0.0,"TempoMap":""}})"},
      {27, R"({"sourceSong":{"BeatGrid":[0.0],"OriginalBPM":120.0}})", true,
       R"({"sourceSong":{"OriginalBPM":120.0,"TempoMap":""}})"},
      // A song, palette, pad or slice of another kind counts as missing.
      {13, R"({"sourceSong":5})", true, R"({"sourceSong":5})"},
      {17, R"({"sourceSong":{"slicePalette":[]}})", false, R"({"sourceSong":{"slicePalette":[]}})"},
      {15, R"({"sourceSong":{"slicePalette":{"slicePad":[3,{"slice":"x"},{"slice":{}}]}}})", true,
       R"({"sourceSong":{"slicePalette":{"slicePad":[3,{"slice":"x"},{"slice":{"Reverse":false}}]}}})"},
      {31, R"({})", true, R"({"Quantize":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.project);
    const auto [result, text] = Step(c.from, c.project);
    EXPECT_EQ(result, c.result);
    // Compares parsed documents because rapidjson ignores the order of members in objects, which a
    // comparison of texts would not.
    EXPECT_EQ(Parse(text), Parse(c.after)) << text;
  }
  // Rule 1: no project, no step.
  ProjectSchema schema(factory, out, err);
  // Covers all 19 steps, including those that succeed when only the song is missing: without a
  // project object even they must fail, whether "project" is absent or an array.
  for (int from = 13; from < 32; ++from) {
    rapidjson::Document document = Parse(R"({"other":{}})");
    EXPECT_FALSE(schema.RunStep(from, document)) << from;
    rapidjson::Document not_object = Parse(R"({"project":[]})");
    EXPECT_FALSE(schema.RunStep(from, not_object)) << from;
  }
}

TEST_F(Migrations, BeatsBecomeATempoMap) {
  // Beats half a second apart make 60 / 0.5 = 120 beats a minute, the same as the song's own
  // tempo.
  const auto [result, text] =
      Step(27, R"({"sourceSong":{"BeatGrid":[0.0,0.5,1.0],"OriginalBPM":120.0}})");
  EXPECT_TRUE(result);
  const rapidjson::Document after = Parse(text);
  EXPECT_FALSE(after["sourceSong"].HasMember("BeatGrid"));
  // The map is read back through the song's parser, so the test does not depend on how its text is
  // laid out.
  const auto map = SourceSong::ParseTempoMap(after["sourceSong"]["TempoMap"].GetString());
  ASSERT_NE(map, nullptr);
  EXPECT_DOUBLE_EQ(map->GetInitialTempo(), 120.0);
  // Unsorted beats keep the constant map at the song's tempo.
  const auto [unsorted_result, unsorted] =
      Step(27, R"({"sourceSong":{"BeatGrid":[1.0,0.5,2.0],"OriginalBPM":100.0}})");
  // The parsed document is a temporary that lives to the end of this statement, long enough for
  // the parser to read the text it points to.
  const auto constant =
      SourceSong::ParseTempoMap(Parse(unsorted)["sourceSong"]["TempoMap"].GetString());
  ASSERT_NE(constant, nullptr);
  // A single marker means one tempo throughout, and 100.0 is the song's OriginalBPM, not a figure
  // drawn from the beats.
  EXPECT_EQ(constant->GetTempoMarkers().size(), 1u);
  EXPECT_DOUBLE_EQ(constant->GetInitialTempo(), 100.0);
}

TEST_F(Migrations, PadsAreAddedUpToThirtyTwo) {
  // Takes the palette's members as text, so a case can also leave the list out or give it another
  // kind.
  const auto pads_after = [&](const std::string& pads) {
    const auto [result, text] = Step(25, "{\"sourceSong\":{\"slicePalette\":{" + pads + "}}}");
    EXPECT_TRUE(result);
    return Parse(text)["sourceSong"]["slicePalette"]["slicePad"].Size();
  };
  std::string sixteen, thirty_two;
  for (int i = 0; i < 32; ++i) {
    const std::string pad = R"({"Favourite":false,"Momentary":true})";
    // The comma goes before each pad but the first, so both texts are valid lists at any length.
    if (i < 16) sixteen += (i ? "," : "") + pad;
    thirty_two += (i ? "," : "") + pad;
  }
  // Sixteen pads gain sixteen more and a full list gains none; a missing list, or a number in its
  // place, is replaced by 32 new pads.
  EXPECT_EQ(pads_after("\"slicePad\":[" + sixteen + "]"), 32u);
  EXPECT_EQ(pads_after("\"slicePad\":[" + thirty_two + "]"), 32u);
  EXPECT_EQ(pads_after(""), 32u);
  EXPECT_EQ(pads_after("\"slicePad\":7"), 32u);
  const auto [result, text] =
      Step(25, "{\"sourceSong\":{\"slicePalette\":{\"slicePad\":[" + sixteen + "]}}}");
  // The step also strips "Momentary" from the pads that were already there.
  EXPECT_EQ(text.find("Momentary"), std::string::npos);
  // The closing bracket ties the match to the end of the list, where the last added pad holds
  // nothing but "Favourite".
  EXPECT_NE(text.find(R"(,{"Favourite":false}])"), std::string::npos);
}

// With no song, the steps that work on one have nothing to convert, and the chain only adds the
// project's own flags. The exact text is compared, so the order of members counts here, with
// "Version" last.
TEST_F(Migrations, AVersionThirteenProjectWithoutASongValidates) {
  ProjectSchema schema(factory, out, err);
  const std::string migrated = schema.Migrate(R"({"project":{"Version":13}})");
  EXPECT_EQ(schema.GetStatus(), 0) << err.str();
  EXPECT_EQ(
      migrated,
      R"({"project":{"Quantize":false,"VaporwaveWaveformsActive":false,"VelocitySensitive":false,"Version":32}})");
}

}  // namespace
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::model {
namespace {

// An independent reference of the 19 steps in Python, with python3-jsonschema validating against
// the generated schema, agrees with the product on a few hundred mutated documents.
TEST_F(Migrations, AgreesWithAnIndependentReference) {
  // The two programs meet only through files in this folder: old projects go into bases, the
  // script derives numbered cases from them, and the product's answers are laid next to the cases
  // for the script to compare.
  corvane::test::TempDir dir;
  corvane::test::Run("mkdir -p '" + (dir / "bases") + "' '" + (dir / "cases") + "'");
  for (int k = 13; k <= 31; ++k) {
    corvane::test::WriteFile(dir / ("bases/" + std::to_string(k) + ".json"),
                             test::Downgrade(CurrentText(k), k));
  }
  // Built from the fixture's factory, so the script validates against the same schema that the
  // product uses.
  corvane::test::WriteFile(dir / "schema.json", ProjectSchema(factory, out, err).BuildSchema());
  const std::string script = CORVANE_MIGRATION_REFERENCE;
  // Without the cases the loop below would have nothing to read, so a failure ends the test here.
  // The 400 has to agree with the loop's bound and with the total expected in the report.
  ASSERT_EQ(corvane::test::Run("/usr/bin/python3 '" + script + "' mutate '" + (dir / "bases") +
                               "' '" + (dir / "cases") + "' 400"),
            0);
  int loaded = 0, refused = 0, valid = 0;
  for (int n = 0; n < 400; ++n) {
    char name[32];
    // Zero-padded to four digits, so case 7 is "cases/0007", with ".json" for the input and
    // ".out.json" for the answer.
    std::snprintf(name, sizeof name, "cases/%04d", n);
    const std::string text = corvane::test::ReadFile(dir / (std::string(name) + ".json"));
    // A fresh schema for each case, so that no status or reached version is left over from the one
    // before.
    ProjectSchema schema(factory, out, err);
    const std::string migrated = schema.Migrate(text);
    // Carries the status beside the text, because a document can load and still fail the schema.
    rapidjson::Document answer(rapidjson::kObjectType);
    answer.AddMember("status", schema.GetStatus(), answer.GetAllocator());
    answer.AddMember("text", rapidjson::Value(migrated.c_str(), answer.GetAllocator()),
                     answer.GetAllocator());
    corvane::test::WriteFile(dir / (std::string(name) + ".out.json"), data::WriteJson(answer));
    (migrated.empty() ? refused : loaded) += 1;
    // The comparison adds 1 for a case that ended with status 0. An empty migrated text was
    // counted above as refused.
    valid += schema.GetStatus() == 0;
  }
  // Agreement would say little if nearly all the mutated documents were refused, so these floors
  // demand that more than 300 load and more than 20 also validate.
  EXPECT_GT(loaded, 300);
  EXPECT_GT(valid, 20);
  // The report goes to a file so that a failure can print it whole.
  EXPECT_EQ(
      corvane::test::Run("/usr/bin/python3 '" + script + "' compare '" + (dir / "schema.json") +
                         "' '" + (dir / "cases") + "' > '" + (dir / "report") + "'"),
      0)
      << corvane::test::ReadFile(dir / "report");
  // The exit status alone would also pass for a comparison over fewer cases, so the total is
  // checked too.
  EXPECT_NE(corvane::test::ReadFile(dir / "report").find("400 cases, 0 mismatches"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane::quillfin::model
