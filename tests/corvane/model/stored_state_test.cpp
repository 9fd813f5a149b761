// Saving and restoring the instance's project: the state block, its migration and schema check,
// and what a refused restore keeps.
#include <gtest/gtest.h>
#include <pthread.h>
#include <rapidjson/document.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "corvane/model/model_classes.h"
#include "corvane/model/project_schema.h"
#include "model_fixture.h"
#include "stored_project.h"
#include "support/log_capture.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

constexpr const char* kEmptyProject =
    R"({"project":{"Version":32,"VaporwaveWaveformsActive":false,"VelocitySensitive":false,"Quantize":false}})";
constexpr const char* kNewer =
    "This project was saved by a newer version and cannot be opened here; the host keeps it "
    "unchanged.";
constexpr const char* kUnreadable =
    "The stored project could not be read; the host keeps it unchanged.";
constexpr const char* kPartly =
    "This project was saved by an older version and could only be partly converted.";

class StoredState : public ModelTest {
 protected:
  void SetUp() override { model.SetReportStreams(out, err); }
  // A stored text of the current layout, as this system writes it.
  std::string FullText() {
    // A second model builds the text, which leaves the fixture's project and history untouched.
    // The pause ends with the inner scope, before the save.
    InstanceModel other;
    {
      const data::ScopedRecordingPause pause(&other.GetHistory());
      test::FillFullProject(other.GetProject());
    }
    return other.SaveState();
  }
  // Changes the first match only and works on a copy, so one full text can feed several rows. An
  // absent pattern fails the test but returns the text unchanged, since replace at npos would
  // throw.
  std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(StoredState, AnEmptyProjectIsTheseBytes) {
  EXPECT_EQ(model.SaveState(), kEmptyProject);
  EXPECT_EQ(std::string(kEmptyProject).size(), 102u);
  const auto result = model.RestoreState(kEmptyProject);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(model.SaveState(), kEmptyProject);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(), "");
}

TEST_F(StoredState, AFullProjectRoundTripsByteForByte) {
  const std::string text = FullText();
  // rfind with position 0 can only match at the start, so it serves as a prefix test here and
  // below.
  EXPECT_EQ(text.rfind("{\"project\":{\"Version\":32,", 0), 0u);
  EXPECT_NE(text.find("\"BPM\":98.25,"), std::string::npos);
  EXPECT_NE(text.find("\"ViewDetail\":114.0,"), std::string::npos);
  const auto result = model.RestoreState(text);
  EXPECT_EQ(result.status, 0) << err.str();
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(model.SaveState(), text);
  // Fetched after the restore, which puts another project in place. The second restore below does
  // so again, so song is not used after it.
  SourceSong& song = *model.GetProject().GetChildGroup<SourceSong>();
  EXPECT_EQ(song.sampleRegions.Get().size(), 1000u);
  EXPECT_EQ(SourceSong::ParseTempoMap(song.tempoMap.Get())->GetTempoMarkers().size(), 128u);
  EXPECT_EQ(song.file.Get(), "C:\\Users\\Ana\\Music\\Song (live).flac");
  EXPECT_TRUE(song.GetSlicePalette()->GetSlicePad(9)->GetSlice()->reverse.Get());
  // Restored a second time, from its own save.
  EXPECT_EQ(model.RestoreState(model.SaveState()).status, 0);
  EXPECT_EQ(model.SaveState(), text);
}

TEST_F(StoredState, VersionEndsTheMigratedTextAndMigrateIsStable) {
  ProjectSchema schema(model.GetFactory(), out, err);
  const std::string text = FullText();
  const std::string migrated = schema.Migrate(text);
  EXPECT_EQ(schema.GetStatus(), 0);
  // The tail has 15 characters with its comma. The first match of the quoted name lies 14 from the
  // end, so no other Version stands earlier in the text.
  EXPECT_EQ(migrated.substr(migrated.size() - 15), ",\"Version\":32}}");
  EXPECT_EQ(migrated.find("\"Version\""), migrated.size() - 14);
  ProjectSchema again(model.GetFactory(), out, err);
  // In a migrated text Version is already the last member, so removing it and appending it again
  // moves no other member.
  EXPECT_EQ(again.Migrate(migrated), migrated);
  EXPECT_EQ(again.GetStatus(), 0);
  // The re-save puts it first again.
  ASSERT_TRUE(model.RestoreState(migrated).replaced);
  EXPECT_EQ(model.SaveState(), text);
  // Every "Version" goes, duplicates too.
  ProjectSchema twice(model.GetFactory(), out, err);
  // The members start as Version, VaporwaveWaveformsActive, Version, VelocitySensitive, Quantize.
  // Removing the first Version brings Quantize to the front, removing the second brings
  // VelocitySensitive to third place, and a single Version is then appended.
  const std::string duplicated = twice.Migrate(
      R"({"project":{"Version":32,"VaporwaveWaveformsActive":false,"Version":32,"VelocitySensitive":false,"Quantize":false}})");
  // Each removal moves the last member into the freed place.
  EXPECT_EQ(
      duplicated,
      R"({"project":{"Quantize":false,"VaporwaveWaveformsActive":false,"VelocitySensitive":false,"Version":32}})");
  EXPECT_EQ(twice.GetStatus(), 0);
}

// Status alone does not tell whether a block was loaded: 1 covers both a project loaded with
// complaints and an unreadable block, and the replaced flag separates them. Status 2 goes with a
// version above 32 and with -5, while -1 is treated like an absent version.
TEST_F(StoredState, TheFailureTable) {
  struct Row {
    std::string text;
    std::int32_t status;
    bool replaced;
    const char* posted;  // the status message afterwards; nullptr: none posted
  };
  const std::string full = FullText();
  // The colour row closes the string early and hands the old digits to a member X, which keeps the
  // text valid JSON. Regions are one string to the schema, so garbage inside it leaves status 0.
  // 1e999 exceeds a double and fails in the parser, while a project that is a number is refused
  // although its JSON is well formed.
  const Row rows[] = {
      {R"({"project":{"Version":33}})", 2, false, kNewer},
      {R"({"project":{"Version":-5}})", 2, false, kNewer},
      {R"({"project":{"Version":-1,"Quantize":true}})", 1, true, kPartly},
      {R"({"project":{"Quantize":true}})", 1, true, kPartly},
      {R"({"project":{"Version":31.0,"Quantize":true}})", 1, true, kPartly},
      {Replace(full, "\"Color\":\"#", "\"Color\":\"#FF00AA80\",\"X\":\"#"), 1, true, nullptr},
      {Replace(full, "\"PitchShiftingMethod\":\"2\"", "\"PitchShiftingMethod\":\"1\""), 1, true,
       nullptr},
      {Replace(full, "\"SampleRegions\":\"", "\"SampleRegions\":\"garbage,"), 0, true, nullptr},
      {"[1,2,3]", 1, false, kUnreadable},
      {"not json at all", 1, false, kUnreadable},
      {R"({"other":{"Version":32}})", 1, false, kUnreadable},
      {R"({"project":5})", 1, false, kUnreadable},
      {R"({"project":{"Version":32,"BPM":1e999}})", 1, false, kUnreadable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 80));
    // A new instance for each row starts without a message, so an empty text afterwards means that
    // this restore posted none.
    InstanceModel instance;
    std::ostringstream quiet;
    instance.SetReportStreams(quiet, quiet);
    const auto result = instance.RestoreState(row.text);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.replaced, row.replaced);
    const Message& shown = instance.GetApplication().statusMessage.Get();
    // Status 1 does not imply a message: a mere schema mismatch loads without one.
    if (row.posted != nullptr) {
      EXPECT_EQ(shown.text, row.posted);
      EXPECT_EQ(shown.type, row.replaced ? "Warning" : "Error");
    } else {
      EXPECT_EQ(shown.text, "");
    }
    if (row.replaced) {
      EXPECT_EQ(instance.SaveState().rfind("{\"project\":{\"Version\":32,", 0), 0u);
    } else {
      EXPECT_EQ(instance.SaveState(), row.text);  // the refused block, byte for byte
    }
  }
}

// The replaced colour is that of pad 0, (0, 255, 0), saved in lower case. The schema's pattern
// rejects upper case and the status becomes 1, yet the colour is read: FF, AA and 00 give 255, 170
// and 0.
TEST_F(StoredState, UpperCaseColoursLoad) {
  const std::string text =
      Replace(FullText(), "\"Color\":\"#00ff00ff\"", "\"Color\":\"#FFAA00FF\"");
  const auto result = model.RestoreState(text);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(model.GetProject()
                .GetChildGroup<SourceSong>()
                ->GetSlicePalette()
                ->GetSlicePad(0)
                ->GetSlice()
                ->color.Get(),
            Color(255, 170, 0));
  EXPECT_NE(err.str().find("ERROR: Invalid keyword: pattern"), std::string::npos) << err.str();
}

TEST_F(StoredState, AnEmptyBlockChangesNothing) {
  project.quantize.Set(true);
  const std::string before = model.SaveState();
  // Clears the message first, so the comparison below shows that the empty block posted nothing.
  // Unlike a refused block, an empty one is not handed back by SaveState.
  application.PostStatusMessage(Message());
  const auto result = model.RestoreState("");
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(model.SaveState(), before);
  EXPECT_EQ(application.statusMessage.Get(), Message());
  EXPECT_EQ(&model.GetProject(), &project);
}

TEST_F(StoredState, ThirtyOnePadsPrintTheThreeErrorLines) {
  std::string text = FullText();
  // Cuts from the comma before the last pad through that pad's closing brace. The search for }]
  // finds the brace next to the end of the array, and the bracket stays, leaving valid JSON with
  // 31 pads.
  const std::size_t last_pad = text.rfind(",{\"Favourite\"");
  const std::size_t end = text.find("}]", last_pad);
  text.erase(last_pad, end + 1 - last_pad);
  const corvane::test::LogCapture log;
  const auto result = model.RestoreState(text);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.replaced);
  // The verdict does not stop the restore, but the log names where the text went wrong.
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Model"),
            std::vector<std::string>{
                "The stored project does not match the project schema at "
                "'#/project/sourceSong/slicePalette/slicePad'; it is loaded as it is"});
  EXPECT_EQ(err.str(),
            "ERROR: Invalid schema: "
            "#/properties/project/properties/sourceSong/properties/slicePalette/properties/"
            "slicePad\n"
            "ERROR: Invalid keyword: minItems\n"
            "ERROR: Invalid document: #/project/sourceSong/slicePalette/slicePad\n");
  // The missing pad is added: the engine always finds 32.
  EXPECT_EQ(
      model.GetProject().GetChildGroup<SourceSong>()->GetSlicePalette()->GetSlicePads().size(),
      32u);
}

// One instance restores many blocks: each restore's verdict, messages and warning are its own,
// whatever the restore before it found.
TEST_F(StoredState, EachRestoreOfOneInstanceReportsOnlyItsOwnVerdict) {
  const std::string full = FullText();
  std::string thirty_one = full;
  const std::size_t last_pad = thirty_one.rfind(",{\"Favourite\"");
  thirty_one.erase(last_pad, thirty_one.find("}]", last_pad) + 1 - last_pad);
  struct Row {
    std::string block;
    std::int32_t status;
    bool replaced;
    int warnings;   // the schema's WARNING lines on "Model"
    bool reported;  // whether lines went to the error stream
  };
  // Good and bad blocks alternate, so a verdict left over from one restore would show in the next.
  // The bare version 13 project migrates without complaint. The refused blocks write nothing to
  // the error stream; their reason is in the status message.
  const Row rows[] = {
      {thirty_one, 1, true, 1, true},
      {full, 0, true, 0, false},
      {R"({"project":{"Version":33}})", 2, false, 0, false},
      {R"({"project":{"Version":13}})", 0, true, 0, false},
      {"{", 1, false, 0, false},
      {thirty_one, 1, true, 1, true},
      {R"({"project":{"Version":-1,"Quantize":true}})", 1, true, 0, true},
      {full, 0, true, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.block.substr(0, 40));
    err.str("");
    const corvane::test::LogCapture log;
    const auto result = model.RestoreState(row.block);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.replaced, row.replaced);
    int warnings = 0;
    for (const std::string& line : log.Texts(google::GLOG_WARNING, "Model")) {
      // Matched by prefix, since other warnings, such as that of a stopped migration, use the same
      // log name.
      warnings += line.rfind("The stored project does not match", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(warnings, row.warnings);
    EXPECT_EQ(!err.str().empty(), row.reported) << err.str();
  }
  EXPECT_EQ(model.SaveState(), full);
  // One schema object migrates any number of texts, each from a clean verdict.
  ProjectSchema schema(model.GetFactory(), out, err);
  // An empty result means refusal. A schema mismatch still returns the text, with status 1 and the
  // path of the fault, and the next valid text resets both.
  EXPECT_EQ(schema.Migrate(R"({"project":{"Version":33}})"), "");
  EXPECT_EQ(schema.GetStatus(), 2);
  EXPECT_FALSE(schema.Migrate(thirty_one).empty());
  EXPECT_EQ(schema.GetStatus(), 1);
  EXPECT_EQ(schema.GetInvalidDocumentPath(), "#/project/sourceSong/slicePalette/slicePad");
  EXPECT_FALSE(schema.Migrate(full).empty());
  EXPECT_EQ(schema.GetStatus(), 0);
  EXPECT_EQ(schema.GetInvalidDocumentPath(), "");
}

TEST_F(StoredState, ThePaletteLayoutIsCompletedBeforeTheProjectIsReplaced) {
  std::string text = FullText();
  // 33 pads: one too many.
  const std::size_t pads = text.find("\"slicePad\":[") + 12;
  text.insert(pads, "{\"Favourite\":true},");
  corvane::test::LogCapture log;
  EXPECT_TRUE(model.RestoreState(text).replaced);
  // The schema's verdict on the 33 pads, then the pads left out.
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Model"), 2);
  SlicePalette& palette = *model.GetProject().GetChildGroup<SourceSong>()->GetSlicePalette();
  EXPECT_EQ(palette.GetSlicePads().size(), 32u);
  EXPECT_TRUE(palette.GetSlicePad(0)->favourite.Get());
  EXPECT_EQ(palette.GetSlicePad(0)->GetSlice(), nullptr);

  // A song without metronome and palette gets both.
  const auto restored = model.RestoreState(
      R"({"project":{"Version":32,"VaporwaveWaveformsActive":false,"VelocitySensitive":false,"Quantize":false,"sourceSong":{"Name":"x"}}})");
  EXPECT_TRUE(restored.replaced);
  const SourceSong& song = *model.GetProject().GetChildGroup<SourceSong>();
  EXPECT_NE(song.GetMetronome(), nullptr);
  ASSERT_NE(song.GetSlicePalette(), nullptr);
  EXPECT_EQ(song.GetSlicePalette()->GetSlicePads().size(), 32u);
}

TEST_F(StoredState, ARefusedBlockIsWhatTheHostGetsBackUntilTheProjectChanges) {
  project.quantize.Set(true);
  for (const std::string block :
       {std::string(R"({"project":{"Version":40}})"), std::string("garbage"), std::string("[]")}) {
    SCOPED_TRACE(block);
    EXPECT_FALSE(model.RestoreState(block).replaced);
    // Asked twice because saving must not use up the kept block. Each refusal replaces the block
    // kept before it.
    EXPECT_EQ(model.SaveState(), block);
    EXPECT_EQ(model.SaveState(), block);
  }
  // A change to the project drops the kept block, and the save describes the project again. A
  // successful restore, as below, has the same effect.
  ASSERT_EQ(SetData("project.VelocitySensitive", "true").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(model.SaveState().rfind("{\"project\":{\"Version\":32,", 0), 0u);
  EXPECT_NE(model.SaveState().find("\"VelocitySensitive\":true"), std::string::npos);

  EXPECT_FALSE(model.RestoreState("garbage").replaced);
  EXPECT_TRUE(model.RestoreState(kEmptyProject).replaced);
  EXPECT_EQ(model.SaveState(), kEmptyProject);
}

TEST_F(StoredState, ARestoreEmptiesTheHistory) {
  // Makes one undo step, so that there is something to empty. Quantize is true in the restored
  // project too, so an old step that still ran would turn it off.
  ASSERT_EQ(SetData("project.Quantize", "true").type, data::CommandResponse::SUCCESS);
  ASSERT_TRUE(model.GetProject().undoAvailable.Get());
  ASSERT_TRUE(model.RestoreState(FullText()).replaced);
  EXPECT_EQ(model.GetHistory().GetActionCount(), 0u);
  EXPECT_FALSE(model.GetProject().undoAvailable.Get());
  EXPECT_FALSE(model.GetProject().redoAvailable.Get());
  // Undo on an empty history reports SUCCESS and changes nothing.
  EXPECT_EQ(Run("application", "Undo").type, data::CommandResponse::SUCCESS);
  EXPECT_TRUE(model.GetProject().quantize.Get());  // the restored value stays
}

TEST_F(StoredState, AChainThatStopsEarlyLoadsAndSaysSo) {
  corvane::test::LogCapture log;
  // A version 13 project without a song migrates to the end, but with this song, which holds only
  // a name, the chain stops at once. The project is still loaded, and the stop is reported on the
  // error stream, in the log and as a status message.
  const auto result =
      model.RestoreState(R"({"project":{"Version":13,"sourceSong":{"Name":"kept"}}})");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.replaced);
  EXPECT_NE(err.str().find("ERROR: Project migration stopped at version 13\n"), std::string::npos)
      << err.str();
  EXPECT_TRUE(
      log.Contains(google::GLOG_WARNING, "[Model] Project migration stopped at version 13"));
  EXPECT_EQ(application.statusMessage.Get().text, kPartly);
  EXPECT_EQ(application.statusMessage.Get().type, "Warning");
  EXPECT_EQ(model.GetProject().GetChildGroup<SourceSong>()->name.Get(), "kept");
}

TEST_F(StoredState, AStepThatWritesWhatJsonCannotHoldRefuses) {
  ProjectSchema schema(model.GetFactory(), out, err);
  // The step for version 31 itself reports success. The failure comes when the text is written, as
  // JSON has no infinity, and Migrate then returns an empty text with status 1.
  schema.SetStep(31, [](rapidjson::Document& document) {
    document["project"].AddMember("Bad", std::numeric_limits<double>::infinity(),
                                  document.GetAllocator());
    return true;
  });
  EXPECT_EQ(schema.Migrate(R"({"project":{"Version":31}})"), "");
  EXPECT_EQ(schema.GetStatus(), 1);
}

TEST_F(StoredState, TheSchemaChecksumWarnsWhenTheModelChanges) {
  // One more stored value changes the schema built from this factory, and with it the checksum.
  // That is only a warning on the output stream: the status stays 0.
  class WiderSlice : public Slice {
   public:
    WiderSlice() { CreateDataValue<double>("Extra", 0.0, "one more stored value"); }
  };
  data::DataGroupFactory factory;
  factory.RegisterCreator<WiderSlice>();
  RegisterModelClasses(factory);
  ProjectSchema schema(factory, out, err);
  const std::string text = schema.BuildSchema();
  EXPECT_NE(ProjectSchema::Crc32(text), ProjectSchema::kSchemaCrc32);
  schema.Migrate(kEmptyProject);
  EXPECT_EQ(out.str(), "Warning: Schema checksum has changed from 4007300607 to " +
                           std::to_string(ProjectSchema::Crc32(text)) + "\n");
  EXPECT_EQ(schema.GetStatus(), 0);
}

// Hosts restore on threads of their own; a 1 MB stack must do for any block.
TEST_F(StoredState, RestoresRunOnAOneMegabyteStack) {
  const std::string full = FullText();
  // Well-formed JSON of 100000 nested arrays. A 1 MB stack leaves about 10 bytes for each level,
  // so code that recursed once per level would overflow it. Such a block has to be refused
  // instead, also when the nest sits inside a project.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_project =
      "{\"project\":{\"Version\":32,\"X\":" + std::string(100000, '[') + std::string(100000, ']') +
      "}}";
  // Gives the capturing lambda an address that fits through the void* argument. The lambda handed
  // to pthread_create captures nothing, as it must convert to a plain function pointer.
  struct Work {
    std::function<void()> run;
  } work{[&] {
    EXPECT_TRUE(model.RestoreState(full).replaced);
    EXPECT_FALSE(model.RestoreState(deep).replaced);
    EXPECT_FALSE(model.RestoreState(deep_project).replaced);
    EXPECT_EQ(model.SaveState(), deep_project);
  }};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  // The assertion leaves the test if no thread was started, as there would be no valid handle to
  // join. The join keeps work and the texts it refers to alive until the thread has finished.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  static_cast<Work*>(argument)->run();
                  return nullptr;
                },
                &work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A member name that ends inside a multi-byte sequence is outside input like any other: its bytes
// are percent-encoded in the error lines, and nothing is read past the name.
TEST_F(StoredState, AMemberNameOfBrokenUtf8IsNamedByteForByte) {
  // E4 opens a three-byte UTF-8 sequence, but the closing quote follows at once. The expected line
  // shows that byte as %E4 and the letters before it unchanged.
  const std::string text =
      "{\"project\":{\"Version\":27,\"sourceSong\":{\"BeatGri\xe4\":[0.0,0.5,1.0],"
      "\"OriginalBPM\":120.0,\"DownbeatIndex\":0,\"ViewDetail\":57.0,"
      "\"slicePalette\":{\"slicePad\":[]}}}}";
  model.RestoreState(text);
  EXPECT_NE(err.str().find("ERROR: Invalid document: #/project/sourceSong/BeatGri%E4\n"),
            std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace corvane::quillfin::model
