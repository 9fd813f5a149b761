// Host automation of the built CorvaneTrove.so with a song loaded and a slice on pad 0: a model
// write that a host parameter mirrors reaches the host as audioMasterAutomate, a host change
// reaches the model with no echo, and one pad's level automated from three threads at once ends
// on the last value in the model.
#include <gtest/gtest.h>
#include <pluginterfaces/fst/aeffectx.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "support/vst2_host.h"
#include "support/wait_for.h"

namespace corvane::test {
namespace {

// Host indices (the parameter list's rows less one).
constexpr int kPlayModeIndex = 1;
constexpr int kPad0KeyShiftIndex = 13;
constexpr int kPad0StretchIndex = 14;
constexpr int kPad0LevelIndex = 109;
constexpr int kPad0ReverseIndex = 112;

constexpr char kPalette[] = "application.project.sourceSong.slicePalette";
constexpr char kPad0Slice[] = "application.project.sourceSong.slicePalette.slicePad[0].slice";

std::string Command(const std::string& name, const std::string& endpoint,
                    const std::string& parameters) {
  return R"({"name":")" + name + R"(","endpoint":")" + endpoint + R"(","parameters":)" +
         parameters + "}";
}

// The plug-in with a two-second song analysed (short enough to be resampled, so a key shift
// stretches the slice) and a slice laid on pad 0 at 0.5 s, the slice's sampler slot live on the
// audio thread.
class PluginAutomation : public testing::Test {
 protected:
  void SetUp() override {
    const std::string song =
        MakeSoxFile(dir_, "song.wav", "-r 44100 -b 16 -c 2", "synth 2 pluck 220 pluck 330");
    plugin_ = Vst2Plugin::Load(BuiltPluginPath());
    ASSERT_NE(plugin_, nullptr);
    plugin_->Resume();
    ASSERT_TRUE(Succeeds(
        Command("LoadSourceSong", "application.project", R"({"file":")" + song + R"("})")));
    // The analysis has written its tempo map once the text is no longer "undefined".
    ASSERT_TRUE(WaitFor(
        [&] {
          Tick();
          return plugin_->GetChunk().find("\"TempoMap\":\"\"") != std::string::npos;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(Succeeds(Command("SetSlice", "application.project.sourceSong",
                                 R"({"slice_index":0,"slice_position":0.5})")));
    // The slot is live once a note on the pad sounds; then a host change of its level reaches
    // the model.
    ASSERT_TRUE(WaitFor([&] { return PadZeroSounds(); }, std::chrono::seconds(10)));
    SetParameter(kPad0LevelIndex, 0.25f);
    ASSERT_TRUE(WaitFor(
        [&] {
          Tick();
          return Level() == -6.0;
        },
        std::chrono::seconds(5)))
        << Level();
  }

  // Plays pad 0's note for a few blocks between idle calls: whether any of it sounded.
  bool PadZeroSounds() {
    plugin_->Idle();
    plugin_->Process(512, {{0, 0x90, 36, 100}});
    float peak = plugin_->LastBlockPeak();
    for (int block = 0; block < 4; ++block) {
      plugin_->Process(512);
      peak = std::max(peak, plugin_->LastBlockPeak());
    }
    plugin_->Process(512, {{0, 0x80, 36, 0}});
    return peak > 0.0f;
  }

  // A host's idle call and one block.
  void Tick() {
    plugin_->Idle();
    plugin_->Process(512);
  }
  bool Succeeds(const std::string& command) {
    const auto answer = plugin_->Vendor(kDataCommand, &command);
    EXPECT_TRUE(answer.has_value()) << command;
    const bool success = answer.has_value() && answer->find("\"SUCCESS\"") != std::string::npos;
    EXPECT_TRUE(success) << command << "\n" << answer.value_or("");
    return success;
  }
  // A model value read through 'DGet': {"name", "data"}.
  rapidjson::Document Read(const std::string& endpoint) {
    rapidjson::Document document;
    document.Parse(plugin_->Vendor(kDataGet, &endpoint).value_or("").c_str());
    return document;
  }
  // Pad 0's slice "Level" in the model; NaN while it cannot be read.
  double Level() {
    const rapidjson::Document value = Read(std::string(kPad0Slice) + ".Level");
    if (!value.IsObject() || !value.HasMember("data") || !value["data"].IsNumber()) return NAN;
    return value["data"].GetDouble();
  }
  void SetParameter(int index, float position) {
    plugin_->Effect().setParameter(&plugin_->Effect(), index, position);
  }
  float GetParameter(int index) {
    return plugin_->Effect().getParameter(&plugin_->Effect(), index);
  }
  std::string Display(int index) {
    char text[256] = {};
    plugin_->Dispatch(effGetParamDisplay, index, 0, text);
    return text;
  }

  TempDir dir_;
  std::unique_ptr<Vst2Plugin> plugin_;
};

TEST_F(PluginAutomation, ModelWritesReachTheHostAndHostChangesTheModel) {
  struct Case {
    std::string endpoint;
    std::string data;
    // What the host is told, in order: (index, normalised value), and the last one's text.
    std::vector<std::pair<int, float>> automations;
    std::string text;
  };
  const Case cases[] = {
      {std::string(kPad0Slice) + ".Level", "6", {{kPad0LevelIndex, 0.75f}}, "6.00"},
      {std::string(kPad0Slice) + ".Reverse", "true", {{kPad0ReverseIndex, 1.0f}}, "On"},
      // A key shift also stretches the slice; the host hears both.
      {std::string(kPad0Slice) + ".KeySemitoneOffset",
       "12",
       {{kPad0KeyShiftIndex, 0.75f}, {kPad0StretchIndex, (2.0f - 0.25f) / 3.75f}},
       "100"},
      {std::string(kPalette) + ".Momentary", "false", {{kPlayModeIndex, 0.0f}}, "Trigger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const std::size_t before = plugin_->Automations().size();
    ASSERT_TRUE(Succeeds(Command("SetData", c.endpoint, R"({"data":)" + c.data + "}")));
    const auto automations = plugin_->Automations();
    ASSERT_EQ(automations.size(), before + c.automations.size());
    for (std::size_t i = 0; i < c.automations.size(); ++i) {
      EXPECT_EQ(automations[before + i].first, c.automations[i].first);
      EXPECT_FLOAT_EQ(automations[before + i].second, c.automations[i].second);
      EXPECT_FLOAT_EQ(GetParameter(c.automations[i].first), c.automations[i].second);
    }
    EXPECT_EQ(Display(c.automations.back().first), c.text);
    // The same value again tells the host nothing.
    ASSERT_TRUE(Succeeds(Command("SetData", c.endpoint, R"({"data":)" + c.data + "}")));
    EXPECT_EQ(plugin_->Automations().size(), before + c.automations.size());
  }

  // The host moves the level: after one block and the next timer tick the model holds it, and
  // the host hears no echo of its own change.
  const std::size_t before = plugin_->Automations().size();
  SetParameter(kPad0LevelIndex, 0.125f);
  plugin_->Process(512);
  EXPECT_TRUE(WaitFor([&] { return Level() == -9.0; }, std::chrono::seconds(5))) << Level();
  EXPECT_EQ(plugin_->Automations().size(), before);
}

// One pad's level automated at once from a host automation thread that never pauses, the audio
// thread before each of its blocks and the host's main thread between its idle calls; then the
// host goes on rendering and idling, and one final value follows.
TEST_F(PluginAutomation, ThreeThreadsAutomatingOnePadEndOnTheLastValue) {
  std::atomic<bool> stop{false};
  const auto positions = [](unsigned seed) {
    return [random = std::mt19937(seed)]() mutable {
      return static_cast<float>(random() % 1001) / 1000.0f;
    };
  };
  std::atomic<int> blocks{0};
  std::thread automation([&, next = positions(1)]() mutable {
    while (!stop.load()) SetParameter(kPad0LevelIndex, next());
  });
  std::thread audio([&, next = positions(2)]() mutable {
    while (!stop.load()) {
      SetParameter(kPad0LevelIndex, next());
      plugin_->Process(512);
      ++blocks;
    }
  });
  auto next = positions(3);
  int idles = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    SetParameter(kPad0LevelIndex, next());
    plugin_->Idle();
    ++idles;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  automation.join();
  audio.join();
  EXPECT_GT(blocks.load(), 100);
  EXPECT_GT(idles, 100);

  // Whichever thread was last, the model comes to the value the host holds.
  const double last = -12.0 + 24.0 * static_cast<double>(GetParameter(kPad0LevelIndex));
  EXPECT_TRUE(WaitFor(
      [&] {
        Tick();
        return std::abs(Level() - last) < 1e-5;
      },
      std::chrono::seconds(10)))
      << Level() << " " << last;

  // 3 dB: one block carries it to the audio thread, the next timer tick into the model.
  SetParameter(kPad0LevelIndex, 0.625f);
  plugin_->Process(512);
  EXPECT_TRUE(WaitFor([&] { return Level() == 3.0; }, std::chrono::seconds(5))) << Level();
  EXPECT_FLOAT_EQ(GetParameter(kPad0LevelIndex), 0.625f);
  EXPECT_EQ(Display(kPad0LevelIndex), "3.00");
}

}  // namespace
}  // namespace corvane::test
