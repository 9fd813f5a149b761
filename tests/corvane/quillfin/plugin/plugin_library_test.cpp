// The built CorvaneTrove.so as a VST2 host sees it.
#include <gtest/gtest.h>

#include <pluginterfaces/fst/aeffectx.h>

#include <string>

#include "support/vst2_host.h"

namespace corvane::test {
namespace {

constexpr std::uint32_t kDataCommand = 0x44436D64;  // 'DCmd'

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
  for (int block = 0; block < 1000; ++block) {
    plugin->Process(
        512, block % 50 == 0 ? std::vector<MidiNote>{{0, 0x90, 36, 100}} : std::vector<MidiNote>{});
    peak = std::max(peak, plugin->LastBlockPeak());
  }
  EXPECT_EQ(peak, 0.0f);

  const std::string chunk = plugin->GetChunk();
  ASSERT_FALSE(chunk.empty());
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

  const std::string broken = "{";
  const auto refused = plugin->Vendor(kDataCommand, &broken);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("INVALID_COMMAND"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("Invalid message"), std::string::npos) << *refused;
}

}  // namespace
}  // namespace corvane::test
