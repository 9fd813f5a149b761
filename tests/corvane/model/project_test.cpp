/*
 * Checks the project group's values and the commands it hands to an attached controller. The
 * fixture attaches a fake that logs the calls it gets, so a test sends a command and then reads
 * the response, the call log and the stored JSON together. That separates a refusal for bad
 * parameters, which leaves the log empty, from a refusal that came after the controller was asked.
 * The commands change no stored value themselves; that is left to the controller.
 */
#include "corvane/model/project.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

// Touches no project value, so a change seen after a command would have to come from the command
// itself. The path /refused.wav is the one load that answers false.
class FakeProjectController : public Project::Interface {
 public:
  bool LoadSourceSong(const std::string& path) override {
    calls.push_back("load " + path);
    return path != "/refused.wav";
  }
  void EjectSourceSong() override { calls.push_back("eject"); }
  void SetQuantize(bool on) override {
    calls.push_back(on ? "quantize on" : "quantize off");  // refuses: changes nothing
  }
  void CheckQuantize() override { calls.push_back("check"); }
  std::vector<std::string> calls;
};

class ProjectTest : public ModelTest {
 protected:
  // The project is inherited and outlives the controller member, so TearDown has to detach the
  // controller before the fixture is destroyed.
  void SetUp() override { project.AttachController<Project::Interface>(controller); }
  void TearDown() override { project.DetachController<Project::Interface>(); }
  FakeProjectController controller;
};

TEST_F(ProjectTest, ValuesInOrderWithTheirFlags) {
  // The first flag of a row goes with storage: the rows holding true there (Version,
  // VaporwaveWaveformsActive, VelocitySensitive and Quantize) are the ones in the JSON below,
  // while the relocation, undo and redo values stay out of it.
  test::ExpectValues(
      project, "This is the main project data group that represents project as a session",
      {{"Version", "32", true, false, "Project version"},
       {"IsRelocatingSourceFile", "0", false, false,
        "Whether the user is relocating the source file or not"},
       {"VaporwaveWaveformsActive", "0", true, false,
        "Whether or not the vaporwave waveforms are active."},
       {"UndoAvailable", "0", false, false, "Whether or not the user could press the undo button."},
       {"RedoAvailable", "0", false, false, "Whether or not the user could press the redo button."},
       {"VelocitySensitive", "0", true, true, "Whether the pad velocity affects output volume."},
       {"Quantize", "0", true, true, "Whether the cue positions should be quantized."}});
  EXPECT_EQ(Stored(project),
            "{\"project\":{\"Version\":32,\"VaporwaveWaveformsActive\":false,"
            "\"VelocitySensitive\":false,\"Quantize\":false}}");
}

// MIN and MAX are both 32, which leaves a range of one value. Setting 20 and loading 13 both
// report success, yet the version still reads 32, so callers can't use the response to learn
// whether their number was kept.
TEST_F(ProjectTest, VersionStaysTheCurrentOne) {
  EXPECT_EQ(project.version.GetNamedValue("MIN"), data::Variant(32u));
  EXPECT_EQ(project.version.GetNamedValue("MAX"), data::Variant(32u));
  EXPECT_EQ(SetData("project.Version", "20").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(project.version.Get(), 32u);
  EXPECT_TRUE(project.version.LoadVariant(data::Variant(13)));
  EXPECT_EQ(project.version.Get(), 32u);
}

TEST_F(ProjectTest, CommandsCheckTheirParameters) {
  struct Case {
    const char* name;
    const char* parameters;
    data::CommandResponse::Type type;
    const char* error;
    std::vector<std::string> calls;
  };
  // An empty call list means the parameters were refused before the controller was reached. Types
  // are strict: the number 1 and the string "true" don't pass for a boolean. EjectSourceSong
  // ignores parameters it doesn't know.
  const Case cases[] = {
      {"LoadSourceSong",
       "{\"file\":12}",
       data::CommandResponse::INVALID_COMMAND,
       "LoadSourceSongCommand has to specify path parameter",
       {}},
      {"LoadSourceSong",
       "{}",
       data::CommandResponse::INVALID_COMMAND,
       "LoadSourceSongCommand has to specify path parameter",
       {}},
      {"LoadSourceSong",
       "{\"file\":\"/refused.wav\"}",
       data::CommandResponse::INVALID_COMMAND,
       "File needs to be valid valid with read permissions",
       {"load /refused.wav"}},
      {"LoadSourceSong",
       "{\"file\":\"/music/song.flac\"}",
       data::CommandResponse::SUCCESS,
       "",
       {"load /music/song.flac"}},
      {"SetQuantize",
       "{\"quantize\":1}",
       data::CommandResponse::INVALID_COMMAND,
       "SetQuantize command has to specify quantize parameter",
       {}},
      {"SetQuantize",
       "{\"quantize\":\"true\"}",
       data::CommandResponse::INVALID_COMMAND,
       "SetQuantize command has to specify quantize parameter",
       {}},
      {"SetQuantize",
       "{}",
       data::CommandResponse::INVALID_COMMAND,
       "SetQuantize command has to specify quantize parameter",
       {}},
      {"SetQuantize", "{\"quantize\":true}", data::CommandResponse::SUCCESS, "", {"quantize on"}},
      {"EjectSourceSong", "{\"anything\":1}", data::CommandResponse::SUCCESS, "", {"eject"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.parameters);
    controller.calls.clear();
    const std::string before = Stored(project);
    const data::CommandResponse response = Run("project", c.name, c.parameters);
    EXPECT_EQ(response.type, c.type);
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(controller.calls, c.calls);
    EXPECT_EQ(Stored(project), before);
  }
  // The controller refused to quantise: nothing changed, and no undo step is left.
  EXPECT_FALSE(project.quantize.Get());
  EXPECT_EQ(Steps(), 0u);
}

// Parameters are checked before the controller is looked up, so malformed commands keep their own
// error text even with nothing attached. Only well-formed ones get as far as the missing
// controller error.
TEST_F(ProjectTest, WithoutAControllerTheCommandsRefuseAndChangeNothing) {
  project.DetachController<Project::Interface>();
  const std::string before = Stored(project);
  EXPECT_EQ(Run("project", "LoadSourceSong", "{\"file\":12}").error,
            "LoadSourceSongCommand has to specify path parameter");
  EXPECT_EQ(Run("project", "SetQuantize", "{\"quantize\":1}").error,
            "SetQuantize command has to specify quantize parameter");
  for (const auto& [name, parameters] :
       {std::pair{"LoadSourceSong", "{\"file\":\"/a.wav\"}"}, std::pair{"EjectSourceSong", "{}"},
        std::pair{"SetQuantize", "{\"quantize\":true}"}}) {
    const data::CommandResponse response = Run("project", name, parameters);
    EXPECT_EQ(response.type, data::CommandResponse::INVALID_COMMAND) << name;
    EXPECT_EQ(response.error, "No project controller is attached.") << name;
  }
  EXPECT_EQ(Stored(project), before);
  // Restores the attachment made in SetUp, so that TearDown has a controller to detach as in the
  // other tests.
  project.AttachController<Project::Interface>(controller);
}

}  // namespace
}  // namespace corvane::quillfin::model
