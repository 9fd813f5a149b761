// The usage events as the shell reports them: the host and system at the first prepare, changes of
// sample rate and block size, the model's events, the user's consent and the shared store.
#include "corvane/quillfin/usage/application_analytics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "corvane/data/caller_id.h"
#include "corvane/data/data_connection.h"
#include "corvane/data/data_group.h"
#include "corvane/data/serialization/data_group_serialization_json.h"
#include "corvane/quillfin/services/registry_key.h"
#include "corvane/quillfin/services/stored_settings.h"
#include "support/settings_group.h"
#include "usage_test_support.h"

namespace corvane::quillfin::test {
namespace {

using UsageEventsTest = UsageBench;

// Seven events come from the first prepare. Hits() reads the whole store, so the counts are
// cumulative: the identical second call leaves seven, the new sample rate makes eight and the new
// block size makes nine. Neither change repeats the host and system facts.
TEST_F(UsageEventsTest, FirstPrepareReportsHostAndSystemThenOnlyChanges) {
  // The inputs of the machine running the test are used, so the expected first event depends on
  // them: an empty list is reported as "No Devices", otherwise the first name is the label.
  const std::vector<std::string> midi = CurrentMidiInputNames();
  auto holder = MakeHolder();
  holder->ReportPrepare(HostReport(midi), 44100.0, 512);
  const std::vector<Event> expected =
      FirstPrepareEvents(midi.empty() ? "No Devices" : midi.front(), "corvane-host");
  EXPECT_EQ(Events(), expected);
  const std::vector<Parameters> hits = Hits();
  ASSERT_EQ(hits.size(), expected.size());
  // The client id comes from the store, where SetUp put kCid before the holder was made. Only the
  // hit at index 0 may carry "sc".
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hits[i].at("cd1"), kCid);
    EXPECT_EQ(hits[i].at("cid"), kCid);
    EXPECT_EQ(hits[i].at("tid"), "UA-00000000-1");
    EXPECT_EQ(hits[i].at("an"), "Corvane Trove");
    EXPECT_EQ(hits[i].at("av"), kVersion);
    EXPECT_EQ(hits[i].count("ev"), 0u);
    EXPECT_EQ(hits[i].count("sc"), i == 0 ? 1u : 0u);
  }
  EXPECT_EQ(hits[0].at("sc"), "start");

  holder->ReportPrepare(HostReport(midi), 44100.0, 512);
  EXPECT_EQ(Hits().size(), expected.size());
  holder->ReportPrepare(HostReport(midi), 48000.0, 512);
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), expected.size() + 1);
  // Hits are read in row id order, so back() is the event stored last.
  EXPECT_EQ(events.back(), (Event{"DAW", "Sample Rate", "48000.000000 Hz"}));
  holder->ReportPrepare(HostReport(midi), 48000.0, 256);
  EXPECT_EQ(Events().back(), (Event{"DAW", "Buffer Size", "256 samples"}));
}

// ReportSystemInfo alone sends five facts, without the sample rate and block size that
// ReportPrepare adds. The second call has a different first device, but the MIDI fact has already
// gone out, so the count stays at five.
TEST_F(UsageEventsTest, OnlyTheFirstMidiDeviceIsNamed) {
  auto holder = MakeHolder();
  holder->ReportSystemInfo(HostReport({"Keystation 49", "nanoKEY2"}));
  holder->ReportSystemInfo(HostReport({"nanoKEY2"}));
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], (Event{"Hardware", "MIDI", "Keystation 49"}));
  for (const Event& event : events) EXPECT_NE(event.label, "nanoKEY2");
}

// An event tracked too early is lost, not queued: after the prepare the store holds 7 + 4 = 11
// events, with the early "mp3" not among them. The repeated "mp3" load is stored twice, since
// model events are not compared with earlier ones.
TEST_F(UsageEventsTest, EventsBeforeTheFirstPrepareAreDroppedAndModelEventsAlwaysPass) {
  auto holder = MakeHolder();
  holder->TrackEvent("Project", "Load audio file", "mp3");
  EXPECT_TRUE(Hits().empty());
  holder->ReportPrepare(HostReport({}), 44100.0, 512);
  holder->TrackEvent("Project", "Toggle Quantize", "On");
  holder->TrackEvent("Project", "Toggle Quantize", "Off");
  holder->TrackEvent("Project", "Load audio file", "mp3");
  holder->TrackEvent("Project", "Load audio file", "mp3");
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 11u);
  // Indexes 0 to 6 are the prepare's own events, so the model's start at 7.
  const std::vector<Event> model(events.begin() + 7, events.end());
  EXPECT_EQ(model, (std::vector<Event>{{"Project", "Toggle Quantize", "On"},
                                       {"Project", "Toggle Quantize", "Off"},
                                       {"Project", "Load audio file", "mp3"},
                                       {"Project", "Load audio file", "mp3"}}));
  EXPECT_EQ(Hits()[7].at("cd1"), kCid);
}

TEST_F(UsageEventsTest, TheFilterLetsFactsOnceAndSettingsOnChange) {
  auto holder = MakeHolder();
  struct Case {
    const char* category;
    const char* action;
    const char* label;
    bool sent;
  };
  // The rows run in order against one holder and depend on each other, because ShouldSend
  // remembers what it let through. "other" is refused since a host name was already accepted, and
  // the second 44100 row is refused since the value is unchanged, while 48000 passes as a change.
  // An empty sample rate is refused even before any rate was sent.
  const Case cases[] = {
      {"DAW", "Name", "corvane-host", true},
      {"DAW", "Name", "other", false},
      {"DAW", "Sample Rate", "", false},
      {"DAW", "Sample Rate", "44100.000000 Hz", true},
      {"DAW", "Sample Rate", "44100.000000 Hz", false},
      {"DAW", "Sample Rate", "48000.000000 Hz", true},
      {"DAW", "Buffer Size", "512 samples", true},
      {"DAWSample", " Rate", "x", true},
      {"Project", "Toggle Warpline", "On", true},
      {"Project", "Toggle Warpline", "On", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + "/" + c.action + "/" + c.label);
    EXPECT_EQ(holder->ShouldSend(c.category, c.action, c.label), c.sent);
  }
}

// The switch is the only thing the test touches: setting it runs the callback given to KeepStored,
// which passes the value on to SetUploadAnalytics.
TEST_F(UsageEventsTest, ConsentFollowsTheStoredSettingAsTheApplicationConnectsIt) {
  auto holder = MakeHolder();
  holder->ReportPrepare(HostReport({}), 44100.0, 512);
  RegistryKey key;
  data::DataGroupSerializationJSON serializer{nullptr, false, false};
  const StoredSettings stored(key, serializer);
  const auto settings = corvane::test::MakeSettingsGroup();
  auto& upload = corvane::test::SettingsSwitch(*settings, "UploadAnalytics");
  // Declared after the holder and the settings, so it is destroyed before both; the callback below
  // refers to the holder.
  data::DataConnection application;
  stored.KeepStored(application, *settings, [&](bool value) { holder->SetUploadAnalytics(value); });
  // Taken after the connection is made, so that only events tracked from here on can change the
  // count.
  const std::size_t before = Hits().size();

  data::CallerID caller;
  upload.Set(false, &caller);
  holder->TrackEvent("Project", "Toggle Quantize", "On");
  EXPECT_EQ(Hits().size(), before);
  upload.Set(true, &caller);
  holder->TrackEvent("Project", "Toggle Quantize", "Off");
  const std::vector<Event> events = Events();
  // Exactly one more event: the "On" tracked without consent was dropped and does not appear once
  // consent returns.
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back(), (Event{"Project", "Toggle Quantize", "Off"}));
}

// Both instances report before either is destroyed, which fixes the row order: 0 to 6 from the
// first, 7 to 13 from the second, then the two closing hits at 14 and 15.
TEST_F(UsageEventsTest, TwoInstancesShareTheStoreAndItsClientId) {
  auto first = MakeHolder();
  auto second = MakeHolder();
  first->ReportPrepare(HostReport({}), 44100.0, 512);
  second->ReportPrepare(HostReport({}), 48000.0, 1024);
  // Destroying a holder stores its closing hit, so both resets must come before the store is read.
  first.reset();
  second.reset();
  const std::vector<Parameters> hits = Hits();
  ASSERT_EQ(hits.size(), 16u);  // seven events each, then each closing hit
  for (const Parameters& hit : hits) EXPECT_EQ(hit.at("cid"), kCid);
  // Index 7 is the second instance's first hit: each instance starts a session of its own, though
  // they share the client id.
  EXPECT_EQ(hits[7].at("sc"), "start");
  for (int closing : {14, 15}) {
    EXPECT_EQ(hits[closing].at("t"), "appview");
    EXPECT_EQ(hits[closing].at("cd"), "exit");
    EXPECT_EQ(hits[closing].at("sc"), "end");
  }
}

// The calls after the null check carry no expectation. The test passes if they return normally
// with no client behind them.
TEST_F(UsageEventsTest, WithoutADataFolderThereIsNoClient) {
  ApplicationAnalytics holder("", kVersion);
  EXPECT_EQ(holder.GetClient(), nullptr);
  holder.ReportPrepare(HostReport({}), 44100.0, 512);
  holder.TrackEvent("Project", "Toggle Quantize", "On");
  holder.SetUploadAnalytics(false);
}

TEST(SystemReportTest, FrameworkFactsByTheirTables) {
  struct OsCase {
    int type;
    const char* name;
  };
  // Besides the named systems, the table holds values next to or outside their range, such as
  // 0x0208 just after Windows 10, which must fall back to "Unknown OS".
  const OsCase systems[] = {
      {0x0201, "Windows 2000"}, {0x0202, "Windows XP"},  {0x0203, "Windows Vista"},
      {0x0204, "Windows 7"},    {0x0205, "Windows 8.0"}, {0x0206, "Windows 8.1"},
      {0x0207, "Windows 10"},   {0x0208, "Unknown OS"},  {0x0400, "Unknown OS"},
      {0x0110, "Unknown OS"},   {0, "Unknown OS"},
  };
  for (const OsCase& c : systems) EXPECT_EQ(OperatingSystemName(c.type), c.name) << c.type;
  // HostReport takes its system name from the same call, and FirstPrepareEvents has "Unknown OS"
  // written in, so those tests rely on this result too.
  EXPECT_EQ(CurrentOperatingSystemName(), "Unknown OS");

  const std::pair<PluginWrapperType, const char*> types[] = {
      {PluginWrapperType::kUndefined, "Undefined"},
      {PluginWrapperType::kVst, "VST"},
      {PluginWrapperType::kVst3, "VST3"},
      {PluginWrapperType::kAudioUnit, "AU"},
      {PluginWrapperType::kAudioUnitV3, "AUv3"},
      {PluginWrapperType::kRtas, "RTAS"},
      {PluginWrapperType::kAax, "AAX"},
      {PluginWrapperType::kStandalone, "Standalone"},
      {PluginWrapperType::kUnity, "Unity"},
  };
  for (const auto& [type, name] : types) EXPECT_EQ(PluginTypeName(type), name);

  // A host name that is known wins and the path is ignored. For "Unknown" or an empty name the
  // path's file name is used, without its last extension: "ardour-7.3.0" gives "ardour-7.3", while
  // "corvane-host" has no dot and stays whole.
  EXPECT_EQ(HostNameForReport("Ableton Live 10", "/usr/bin/live"), "Ableton Live 10");
  EXPECT_EQ(HostNameForReport("Unknown", "/usr/lib/ardour7/ardour-7.3.0"), "ardour-7.3");
  EXPECT_EQ(HostNameForReport("", "/opt/bin/corvane-host"), "corvane-host");
  // Rates are printed with six decimals, so even a whole rate has a fractional part; tests that
  // compare labels must spell it out.
  EXPECT_EQ(SampleRateLabel(44100.0), "44100.000000 Hz");
  EXPECT_EQ(SampleRateLabel(88200.5), "88200.500000 Hz");
  EXPECT_EQ(BlockSizeLabel(512), "512 samples");
}

TEST(SystemReportTest, AMachineWithoutMidiInputsListsNone) {
  // The test machines have no sound devices: the framework's ALSA list is empty.
  if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  EXPECT_TRUE(CurrentMidiInputNames().empty());
}

// The helper runs once without a display and once under a virtual one. Each run overwrites the
// same output file, so it must be read before the next run starts.
TEST(SystemReportTest, TheScreenResolutionIsTheMainDisplaysOrNone) {
  corvane::test::TempDir dir;
  const std::string out = dir / "screen.txt";
  const std::string helper = corvane::test::Quoted(CORVANE_SCREEN_RESOLUTION_HELPER);
  // DISPLAY is removed for this command only, so the result is the same on a desktop machine;
  // without a display the size is "0x0".
  corvane::test::MustRun("env -u DISPLAY " + helper + " > " + corvane::test::Quoted(out));
  EXPECT_EQ(corvane::test::ReadFile(out), "0x0\n");
  // The -a option lets xvfb-run look for a free display number, so a display already in use does
  // not break the run. The screen is 1280 by 1024 at 24 bits, and the depth is not part of the
  // reported text.
  corvane::test::MustRun("xvfb-run -a -s '-screen 0 1280x1024x24' " + helper + " > " +
                         corvane::test::Quoted(out) + " 2>/dev/null");
  EXPECT_EQ(corvane::test::ReadFile(out), "1280x1024\n");
}

}  // namespace
}  // namespace corvane::quillfin::test
