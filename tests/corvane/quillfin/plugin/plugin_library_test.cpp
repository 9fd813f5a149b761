// The built CorvaneTrove.so as a VST2 host sees it.
#include <gtest/gtest.h>

#include <pluginterfaces/fst/aeffectx.h>

#include <string>

#include "support/log_capture.h"
#include "support/vst2_host.h"

namespace corvane::test {
namespace {

// Acts as the host: the tests load the built library into new instances and check what comes back
// from opcodes, rendered blocks, state chunks and vendor requests, so nothing carries over from
// one test to the next. Vendor requests are made in two ways. Vendor gives the answer as an
// optional text, while VendorRaw shows the bare integer result: a length when a text is held for a
// following kResponse, 0 when there is none. The host's name goes in with Load, which is why this
// first test loads once per row: Ableton Live 11 and Logic Pro get 32 outputs, the other names,
// the empty one included, 34.
TEST(PluginLibrary, DeclaresAnInstrumentWithChunksAndBusesByHost) {
  struct Case {
    const char* host;
    int outputs;
    const char* secondBus;
  };
  const Case cases[] = {{"corvane-test-host", 34, "1"},
                        {"", 34, "1"},
                        {"Reaper", 34, "1"},
                        {"Ableton Live 11", 32, "2"},
                        {"Logic Pro", 32, "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Vst2Plugin::Options options;
    options.hostName = c.host;
    std::string error;
    auto plugin = Vst2Plugin::Load(BuiltPluginPath(), options, &error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(plugin->UniqueId(), 0x54726F76);  // 'Trov'
    EXPECT_EQ(plugin->NumInputs(), 0);
    EXPECT_EQ(plugin->NumOutputs(), c.outputs);
    EXPECT_EQ(plugin->NumPrograms(), 1);
    // The flags form a bit mask, so the three are tested one by one and further bits do not matter
    // here.
    EXPECT_NE(plugin->Flags() & effFlagsIsSynth, 0);
    EXPECT_NE(plugin->Flags() & effFlagsProgramChunks, 0);
    EXPECT_NE(plugin->Flags() & effFlagsHasEditor, 0);
    EXPECT_EQ(plugin->EffectName(), "Corvane Trove");
    EXPECT_EQ(plugin->VendorString(), "Corvane");
    EXPECT_EQ(plugin->Dispatch(effGetPlugCategory), kPlugCategSynth);
    char receiveMidi[] = "receiveVstMidiEvent";
    EXPECT_EQ(plugin->Dispatch(effCanDo, 0, 0, receiveMidi), 1);
  }
}

TEST(PluginLibrary, RendersSilenceWithoutASongAndRoundTripsItsChunk) {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(plugin, nullptr);
  plugin->Resume();
  float peak = 0.0f;
  // Sends a note-on at blocks 0, 50, 100 and so on up to 950, twenty in all. With no song loaded
  // these must stay silent too, so the loudest block has to be exactly zero, not merely quiet.
  for (int block = 0; block < 1000; ++block) {
    plugin->Process(
        512, block % 50 == 0 ? std::vector<MidiNote>{{0, 0x90, 36, 100}} : std::vector<MidiNote>{});
    peak = std::max(peak, plugin->LastBlockPeak());
  }
  EXPECT_EQ(peak, 0.0f);

  const std::string chunk = plugin->GetChunk();
  ASSERT_FALSE(chunk.empty());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(chunk.rfind("{\"project\":", 0), 0u) << chunk;

  auto other = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(other, nullptr);
  other->SetChunk(chunk);
  EXPECT_EQ(other->GetChunk(), chunk);
}

TEST(PluginLibrary, AnswersDataCommandsThroughTheVendorOpcode) {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(plugin, nullptr);
  const std::string command =
      R"({"name":"SetQuantize","endpoint":"application.project","parameters":{"quantize":false}})";
  const auto answer = plugin->Vendor(kDataCommand, &command);
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("\"SUCCESS\""), std::string::npos) << *answer;

  // Malformed JSON still gets an answer: the refusal arrives as a text with an error code and a
  // message, not as a missing value.
  const std::string broken = "{";
  const auto refused = plugin->Vendor(kDataCommand, &broken);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("INVALID_COMMAND"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("Invalid message"), std::string::npos) << *refused;

  // The held text is handed over once.
  const std::intptr_t length = plugin->VendorRaw(kDataCommand, const_cast<char*>(broken.c_str()));
  ASSERT_GT(length, 0);
  // The returned length leaves out the terminating zero, so the buffer is one character longer. It
  // is filled with 'x', so a zero in the last place must have been written by the plug-in.
  std::string held(static_cast<std::size_t>(length) + 1, 'x');
  EXPECT_EQ(plugin->VendorRaw(kResponse, held.data()), length);
  EXPECT_EQ(held.back(), '\0');
  // The second fetch finds nothing held: it returns 0 and still writes a terminating zero over the
  // first 'x', so the caller gets an empty string and not its old bytes.
  std::string again(4, 'x');
  EXPECT_EQ(plugin->VendorRaw(kResponse, again.data()), 0);
  EXPECT_EQ(again[0], '\0');
}

TEST(PluginLibrary, ReadsGroupsAndValuesThroughTheVendorOpcode) {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(plugin, nullptr);
  const std::string project = "application.project";
  const auto group = plugin->Vendor(kDataGet, &project);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->rfind("{\"project\":{", 0), 0u) << *group;
  EXPECT_NE(group->find("\"ids\""), std::string::npos) << *group;  // the tree's text carries ids

  const std::string value = "application.OutputChannelCount";
  EXPECT_EQ(plugin->Vendor(kDataGet, &value).value_or(""),
            R"({"name":"OutputChannelCount","data":17})");
  // No song is loaded, so the song's group has nothing to read, just like a name that does not
  // exist. Both give 0 and not an empty text.
  for (const std::string missing : {"application.project.sourceSong", "application.Nothing"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(plugin->VendorRaw(kDataGet, const_cast<char*>(missing.c_str())), 0);
  }
}

TEST(PluginLibrary, RefusesAMissingOrOversizedRequestText) {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(plugin, nullptr);
  // Capturing begins after the load, so that messages from loading do not enter the count below.
  LogCapture log;
  EXPECT_EQ(plugin->VendorRaw(kDataCommand, nullptr), 0);
  EXPECT_EQ(plugin->VendorRaw(kResponse, nullptr), 0);
  // 64 << 20 is 67108864, so this text is 67108865 characters long, one more than 64 MiB.
  std::string huge((64u << 20) + 1, ' ');
  EXPECT_EQ(plugin->VendorRaw(kDataCommand, huge.data()), 0);
  // One error for each of the three refused calls above. The two requests below come after the
  // count and are not part of it.
  EXPECT_EQ(log.Count(google::GLOG_ERROR, "Plugin"), 3);
  // Another index or an unknown request is no request of ours.
  EXPECT_EQ(plugin->Dispatch(effVendorSpecific, 0x12345678, kDataCommand, huge.data()), 0);
  EXPECT_EQ(plugin->VendorRaw(0x41414141, huge.data()), 0);
}

}  // namespace
}  // namespace corvane::test
