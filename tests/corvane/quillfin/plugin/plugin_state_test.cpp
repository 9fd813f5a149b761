// The plug-in's state chunk as a VST2 host stores and restores it: its form, a round trip through
// a fresh instance, the chunks that restore nothing, the migration of an unversioned project, no
// undo step from a restore, and the scripted prompt answers on the vendor opcode.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "support/vst2_host.h"

namespace corvane::test {
namespace {

// Saves the project as a chunk, hands chunks back to the same or a fresh instance, and judges the
// result by saving again. Most tests first change a project flag through a vendor command, so that
// the chunk differs from a new project's, and then compare whole texts or look for single members.
// GetChunk does not always show the model: after a refused restore it gives back the refused block
// until the project changes, and a test that wants the model's own text has to make a change
// first.
std::unique_ptr<Vst2Plugin> LoadPlugin() {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  EXPECT_NE(plugin, nullptr);
  return plugin;
}

// Builds the command by joining strings, so the name must need no JSON escaping: VelocitySensitive
// with true gives the endpoint application.project.VelocitySensitive and the parameters
// {"data":true}. A failed ASSERT leaves this helper only; the calling test goes on.
void SetProjectValue(Vst2Plugin& plugin, const std::string& name, bool value) {
  const std::string command = R"({"name":"SetData","endpoint":"application.project.)" + name +
                              R"(","parameters":{"data":)" + (value ? "true" : "false") + "}}";
  const auto answer = plugin.Vendor(kDataCommand, &command);
  ASSERT_TRUE(answer.has_value());
  ASSERT_NE(answer->find("\"SUCCESS\""), std::string::npos) << *answer;
}

// Checks that an answer came but not what it says, so a command that finds nothing to do passes as
// well.
void RunCommand(Vst2Plugin& plugin, const std::string& endpoint, const std::string& name) {
  const std::string command =
      R"({"name":")" + name + R"(","endpoint":")" + endpoint + R"(","parameters":{}})";
  ASSERT_TRUE(plugin.Vendor(kDataCommand, &command).has_value());
}

// Passes the length along, so parsing does not depend on a terminating zero. A parse error is
// recorded but the document is still returned, so callers check IsObject before reading members.
rapidjson::Document Parse(const std::string& chunk) {
  rapidjson::Document document;
  document.Parse(chunk.c_str(), chunk.size());
  EXPECT_FALSE(document.HasParseError()) << chunk;
  return document;
}

TEST(PluginState, WithoutASongTheChunkIsTheProjectOfVersion32AndRestoresToTheSameBytes) {
  auto plugin = LoadPlugin();
  const std::string chunk = plugin->GetChunk();
  const rapidjson::Document document = Parse(chunk);
  ASSERT_TRUE(document.IsObject());
  EXPECT_EQ(document.MemberCount(), 1u);
  ASSERT_TRUE(document.HasMember("project") && document["project"].IsObject());
  EXPECT_EQ(document["project"]["Version"].GetInt(), 32);
  EXPECT_FALSE(document["project"].HasMember("sourceSong"));
  EXPECT_EQ(chunk.back(), '}');  // no terminating zero, no header

  auto fresh = LoadPlugin();
  fresh->SetChunk(chunk);
  EXPECT_EQ(fresh->GetChunk(), chunk);
}

TEST(PluginState, SavedRestoredInAFreshInstanceAndSavedAgainGivesTheSameBytes) {
  auto plugin = LoadPlugin();
  SetProjectValue(*plugin, "VelocitySensitive", true);
  SetProjectValue(*plugin, "VaporwaveWaveformsActive", true);
  const std::string chunk = plugin->GetChunk();
  // Shows that the chunk really carries a changed value; two untouched instances would also give
  // equal bytes.
  EXPECT_NE(chunk.find("\"VelocitySensitive\":true"), std::string::npos) << chunk;
  auto fresh = LoadPlugin();
  fresh->SetChunk(chunk);
  EXPECT_EQ(fresh->GetChunk(), chunk);
}

TEST(PluginState, ChunksThatRestoreNothingLeaveTheProjectAndAreHandedBack) {
  // Version 33 is one above the 32 this build writes. Its flag is false, the opposite of the value
  // set below, so a restore that took over even part of it would show in the last chunk.
  const std::string newer = R"({"project":{"Version":33,"VelocitySensitive":false}})";
  for (const std::string& refused : {std::string(), std::string("null"), newer}) {
    SCOPED_TRACE(refused);
    auto plugin = LoadPlugin();
    SetProjectValue(*plugin, "VelocitySensitive", true);
    const std::string before = plugin->GetChunk();
    plugin->SetChunk(refused);
    // The host keeps the stored block it could not restore until the project changes.
    EXPECT_EQ(plugin->GetChunk(), refused.empty() ? before : refused);
    // Changes a different flag, so the next chunk must show both: the value set before the refused
    // restore and the new one.
    SetProjectValue(*plugin, "VaporwaveWaveformsActive", true);
    const std::string after = plugin->GetChunk();
    EXPECT_NE(after.find("\"VelocitySensitive\":true"), std::string::npos) << after;
    EXPECT_NE(after.find("\"VaporwaveWaveformsActive\":true"), std::string::npos) << after;
  }
}

TEST(PluginState, AProjectWithoutVersionMigratesFromVersion12) {
  auto plugin = LoadPlugin();
  SetProjectValue(*plugin, "VelocitySensitive", true);
  std::string chunk = plugin->GetChunk();
  // The comma belongs to the erased text, so the rest stays valid JSON. This relies on Version not
  // being the last member of its object.
  const std::string version = "\"Version\":32,";
  const std::size_t at = chunk.find(version);
  ASSERT_NE(at, std::string::npos) << chunk;
  chunk.erase(at, version.size());
  auto fresh = LoadPlugin();
  fresh->SetChunk(chunk);
  const rapidjson::Document migrated = Parse(fresh->GetChunk());
  ASSERT_TRUE(migrated.IsObject() && migrated.HasMember("project"));
  EXPECT_EQ(migrated["project"]["Version"].GetInt(), 32);
  EXPECT_TRUE(migrated["project"]["VelocitySensitive"].GetBool());
}

TEST(PluginState, ARestoreIsNoStepToUndo) {
  auto plugin = LoadPlugin();
  SetProjectValue(*plugin, "VelocitySensitive", true);  // a step the user can undo
  const std::string chunk = plugin->GetChunk();
  plugin->SetChunk(chunk);
  // The chunk holds the flag as the earlier step set it. If that step could still be undone after
  // the restore, the flag would go back to false and the bytes below would differ.
  RunCommand(*plugin, "application", "Undo");  // nothing left to undo
  EXPECT_EQ(plugin->GetChunk(), chunk);
}

TEST(PluginState, TheVendorOpcodeTakesPromptAnswersAndShowsThePromptLog) {
  auto plugin = LoadPlugin();
  const std::string bad = R"({"box": "maybe"})";
  // An unknown answer for the box refuses the script with 0, whereas an accepted script comes back
  // word for word, as the next check shows.
  EXPECT_EQ(plugin->VendorRaw(kPromptAnswers, const_cast<char*>(bad.c_str())), 0);
  const std::string script = R"({"box": "ok", "file": null})";
  EXPECT_EQ(plugin->Vendor(kPromptAnswers, &script), script);
  // No prompt has come up in this instance, so the log is an empty list; the refused script left
  // no entry either.
  EXPECT_EQ(plugin->Vendor(kPromptLog, nullptr), std::string("[]"));
}

}  // namespace
}  // namespace corvane::test
