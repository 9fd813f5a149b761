// The application object over a real instance model: what it writes into the model at start, the
// services it owns and the order they stop in, the vaporwave switch, the stored settings, the
// usage events and the data server, all in a temporary user folder.
#include "corvane/quillfin/application/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <thread>

#include "corvane/core/uri.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/project.h"
#include "corvane/model/settings.h"
#include "corvane/network/data_server/rak_net_server.h"
#include "corvane/platform/thread_control.h"
#include "corvane/quillfin/usage/usage_test_support.h"
#include "support/audio_files.h"
#include "support/data_server_client.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace corvane::quillfin::test {
namespace {

using corvane::test::Quoted;
using std::chrono::milliseconds;

constexpr char kHostName[] = "corvane-host";
constexpr char kHostProgram[] = "/opt/corvane/bin/corvane-host";

// Runs an Application over model_, with HOME in the bench's temporary folder. A test stores the
// settings it needs before it calls Make, because they are taken over during construction.
class ApplicationTest : public UsageBench {
 protected:
  // The MIDI lambda reads midiInputs_ when it is called and holds this, so the fixture must
  // outlive the application. Port 0 lets the system choose a free port, which a test then asks the
  // server for.
  ApplicationEnvironment Environment(std::string hostName = kHostName) const {
    ApplicationEnvironment environment;
    environment.hostName = std::move(hostName);
    environment.hostProgramPath = kHostProgram;
    environment.midiInputs = [this] { return midiInputs_; };
    environment.systemFacts = analytics::SystemFacts{"0x0", "en-US"};
    environment.dataServerPort = 0;
    return environment;
  }
  // The application registers itself in the model's group and takes itself out when destroyed, so
  // the model must outlive it.
  std::unique_ptr<Application> Make(model::InstanceModel& model,
                                    std::string hostName = kHostName) const {
    return std::make_unique<Application>(model.GetApplication(), model.GetStateSerialization(),
                                         Environment(std::move(hostName)));
  }
  void WriteDeveloperSettings(const std::string& json) const {
    corvane::test::WriteFile(dir_ / "Corvane/Trove/developer_settings.json", json);
  }
  // The user's settings as an earlier instance stored them.
  static bool StoreSettings(const std::string& json) {
    return RegistryKey().WriteString("settings", json);
  }
  // The settings are a JSON string inside a JSON file, so their quotes appear with a backslash in
  // this text and in what the tests search for.
  std::string StoredSettingsText() const {
    return corvane::test::ReadFile(dir_ / "config/Corvane/Corvane Trove.json");
  }

  // The base class is built before these members, so dir_ is ready here. model_ comes last, and so
  // is created with HOME already redirected and destroyed while it still is.
  corvane::test::ScopedEnvironment home_{"HOME", dir_.str()};
  std::vector<std::string> midiInputs_;
  model::InstanceModel model_;
};

TEST_F(ApplicationTest, StartUpLogsTheVersionAndWritesTheEnvironmentIntoTheModel) {
  // Capture starts first, since the version is logged during construction.
  corvane::test::LogCapture log;
  auto application = Make(model_);
  EXPECT_EQ(GetVersionString(), "1.4.0.61");
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "[Application] Corvane Trove version: 1.4.0.61"));
  // Seven on Linux: the framework reads no Windows Media files here.
  const std::vector<std::string> extensions = {"aif", "aiff", "bwf", "flac", "mp3", "ogg", "wav"};
  EXPECT_EQ(model_.GetApplication().supportedAudioFileExtensions.Get(), extensions);
  EXPECT_EQ(Application::GetSupportedAudioFileExtensions(), extensions);

  EXPECT_TRUE(application->GetResources()
                  .GetResource(":resources/audio/metronome_sound_01_high.wav")
                  .good());

  model::Application& group = model_.GetApplication();
  EXPECT_EQ(group.GetController<model::Application::AnalyticsInterface>(), application.get());
  // Destruction must clear the controller, or the event sent below would go through a dangling
  // pointer.
  application.reset();
  EXPECT_EQ(group.GetController<model::Application::AnalyticsInterface>(), nullptr);
  group.SendAnalyticsEvent("Project", "Toggle Quantize", "On");  // reaches nobody
}

TEST_F(ApplicationTest, TheOperationQueueHasOneWorkerOfItsOwnName) {
  auto application = Make(model_);
  thread::OperationQueue& queue = application->GetOperationQueue();
  EXPECT_EQ(queue.GetThreadCount(), 1u);
  EXPECT_EQ(queue.GetPool().GetWorkerName(), "OperationQueue Worker");
  // The promise is fulfilled inside the operation, which may therefore still be running when the
  // name arrives. A single Flush could come too early, so the loop below flushes repeatedly, for
  // up to five seconds.
  std::promise<std::string> ranOn;
  bool completed = false;
  queue.AddOperation([&](thread::Operation&) { ranOn.set_value(platform::GetCurrentThreadName()); },
                     [&](thread::Operation&) { completed = true; });
  // The worker's name as the system keeps it, cut to 15 bytes.
  EXPECT_EQ(ranOn.get_future().get(), "OperationQueue");
  EXPECT_TRUE(corvane::test::WaitFor(
      [&] {
        queue.Flush();
        return completed;
      },
      milliseconds(5000)));
}

TEST_F(ApplicationTest, TheMidiOctaveOffsetFollowsTheHost) {
  for (const bool flStudio : {true, false}) {
    SCOPED_TRACE(flStudio);
    model::InstanceModel model;
    ApplicationEnvironment environment = Environment(flStudio ? "FL Studio 21" : kHostName);
    environment.hostIsFlStudio = flStudio;
    Application application(model.GetApplication(), model.GetStateSerialization(), environment);
    EXPECT_EQ(model.GetApplication().midiOctaveOffset.Get(), flStudio ? 0 : 24);
  }
}

// The colour worked out in double precision from the band powers, apart from the code's own
// single-precision band levels.
Color VaporwaveModel(const std::vector<float>& bands) {
  // Each level is the natural logarithm of the power plus 9.21, cut off at 0 and squared. A power
  // of 1 gives 9.21 squared, about 84.8; 1e-4 has the logarithm -9.2103 and gives 0.
  double level[8];
  for (int i = 0; i < 8; ++i) {
    // With 0.0 as its first argument std::max returns 0.0 when the other is NaN, so a negative or
    // NaN power gives level 0; swapped, the NaN would spread into the colour. A power of 0 has the
    // logarithm minus infinity and gives 0 too.
    const double lifted = std::max(0.0, std::log(static_cast<double>(bands[i])) + 9.21);
    level[i] = lifted * lifted;
  }
  // Band 2 counts in both sums and bands 5 to 7 in neither, which is why a column of highs alone
  // keeps the base colour.
  const double low = 0.018 * level[0] + 0.012 * level[1] + 0.006 * level[2];
  const double mid = 0.012 * level[2] + 0.018 * level[3] + 0.012 * level[4];
  // Silence gives b = 0.4. With every power 1, low is about 3.05 and mid 3.56, so b is about 2.64;
  // red is then limited to 1, and so is blue, which would be about 1.04.
  const double b = (low * 0.3 + mid) * 0.5 + 0.4;
  Color colour;
  colour.red = std::min(1.0, b);
  colour.green = 0.0;
  colour.blue = std::min(1.0, 160.0 / 255.0 + b * 40.0 / 255.0);
  colour.alpha = 1.0;
  return colour;
}

// The tolerance of 1e-5 leaves room for the single-precision levels of the code under test; alpha
// is a plain 1 and must match exactly.
void ExpectNear(const Color& actual, const Color& expected) {
  EXPECT_NEAR(actual.red, expected.red, 1e-5);
  EXPECT_NEAR(actual.green, expected.green, 1e-12);
  EXPECT_NEAR(actual.blue, expected.blue, 1e-5);
  EXPECT_EQ(actual.alpha, expected.alpha);
}

TEST(VaporwaveOverviewColour, FollowsTheDoubleModelAndIsMagentaForAColumnOfOtherLength) {
  std::vector<std::vector<float>> columns = {
      std::vector<float>(8, 0.0f),                               // silence: the base colour
      {1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f},  // exactly at the floor
      {0.5f, 0.4f, 0.01f, 0, 0, 0, 0, 0},                        // lows
      {0, 0, 0.02f, 0.05f, 0.02f, 0, 0, 0},                      // mids
      {0, 0, 0, 0, 0, 0.3f, 0.6f, 0.9f},                         // highs only: the base colour
      {1, 1, 1, 1, 1, 1, 1, 1},                                  // loud: red and blue limited
      {-1.0f, NAN, 0, 0, 0, 0, 0, 0},                            // no level from either
  };
  // The fixed seed repeats the same columns on each run. Powers below 0.05 keep b under about
  // 1.43, short of the 2.375 at which blue reaches its limit, so the limit cannot hide an error in
  // blue.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> power(0.0f, 0.05f);
  for (int i = 0; i < 40; ++i) {
    std::vector<float> column(8);
    for (float& band : column) band = power(random);
    columns.push_back(column);
  }
  for (const auto& column : columns) {
    SCOPED_TRACE(::testing::PrintToString(column));
    ExpectNear(Application::VaporwaveOverviewColour(column), VaporwaveModel(column));
  }
  // Written out apart from VaporwaveModel, so a mistake shared by model and code would still show
  // for silence: red is 0.4 and blue about 0.69.
  Color base;
  base.red = 0.4;
  base.green = 0.0;
  base.blue = 160.0 / 255.0 + 0.4 * 40.0 / 255.0;
  ExpectNear(Application::VaporwaveOverviewColour(std::vector<float>(8, 0.0f)), base);
  // No bands, one too few and one too many; magenta is made of constants and so is compared
  // exactly.
  for (std::size_t size : {0u, 7u, 9u}) {
    SCOPED_TRACE(size);
    const Color magenta = Application::VaporwaveOverviewColour(std::vector<float>(size, 0.5f));
    EXPECT_EQ(std::vector<double>({magenta.red, magenta.green, magenta.blue, magenta.alpha}),
              std::vector<double>({1.0, 0.0, 1.0, 1.0}));
  }
}

TEST_F(ApplicationTest, TheVaporwaveSwitchInstallsAndRemovesTheCachesColours) {
  auto application = Make(model_);
  const std::shared_ptr<audio::AudioCache> cache = application->GetAudioCache();
  EXPECT_EQ(cache->GetName(), "");
  EXPECT_EQ(cache->GetAudioChunkCache().GetChunkFrames(), 8192u);
  const std::vector<float> column = {0.5f, 0.4f, 0.01f, 0.02f, 0.03f, 0.1f, 0.2f, 0.3f};
  audio::AudioCache plain("", 44100.0, 0, 0, 8192);
  const Color normal = plain.GetOverviewColour(column);
  const Color vaporwave = Application::VaporwaveOverviewColour(column);
  // Were the two colours equal, the checks below could not tell whether the switch had worked.
  ASSERT_NE(normal, vaporwave);
  EXPECT_EQ(cache->GetOverviewColour(column), normal);

  const data::CallerID user;
  model::Project& project = model_.GetProject();
  project.vaporwaveWaveformsActive.Set(true, &user);
  EXPECT_EQ(cache->GetOverviewColour(column), vaporwave);
  project.vaporwaveWaveformsActive.Set(false, &user);
  EXPECT_EQ(cache->GetOverviewColour(column), normal);

  // A project that arrives with the switch on (a restored one) shows its colours at once.
  project.vaporwaveWaveformsActive.Set(true, &user);
  const std::string stored = model_.SaveState();
  // Switched off after saving, so that only the restore can bring the vaporwave colour back.
  project.vaporwaveWaveformsActive.Set(false, &user);
  ASSERT_EQ(cache->GetOverviewColour(column), normal);
  ASSERT_TRUE(model_.RestoreState(stored).replaced);
  EXPECT_EQ(cache->GetOverviewColour(column), vaporwave);
  // The project is fetched again instead of using the earlier reference, because the restore
  // reported a replacement.
  model_.GetProject().vaporwaveWaveformsActive.Set(false, &user);
  EXPECT_EQ(cache->GetOverviewColour(column), normal);

  // Once disconnected the switch is no longer followed.
  application->Disconnect();
  model_.GetProject().vaporwaveWaveformsActive.Set(true, &user);
  EXPECT_EQ(cache->GetOverviewColour(column), normal);
}

TEST_F(ApplicationTest, TheStoredSettingsReplaceTheDefaultsAndStayStored) {
  // Usage data allowed with crash reports refused is the inconsistent pair: start-up turns
  // uploadCrashes on and stores the correction. The display mode is stored as the text "2" and
  // read as the number.
  ASSERT_TRUE(StoreSettings(
      R"({"settings":{"KeyDisplayMode":"2","UploadCrashes":false,"UploadAnalytics":true}})"));
  corvane::test::LogCapture log;
  auto application = Make(model_);
  EXPECT_TRUE(log.Contains(
      google::GLOG_WARNING,
      "[Application] Found usage data settings inconsistency, setting value to: true"));
  // The instance had a settings group of defaults; the stored one took its place.
  int settingsGroups = 0;
  for (std::size_t i = 0; i < model_.GetApplication().GetChildGroupCount(); ++i)
    settingsGroups += model_.GetApplication().GetChildGroupAt(i)->GetName() == "settings";
  EXPECT_EQ(settingsGroups, 1);
  model::Settings& settings = model_.GetSettings();
  EXPECT_EQ(static_cast<int>(settings.keyDisplayMode.Get()), 2);
  EXPECT_TRUE(settings.uploadCrashes.Get());
  // Taking over and correcting the settings must not leave a step the user could undo.
  EXPECT_FALSE(model_.GetHistory().CanUndo());
  EXPECT_NE(StoredSettingsText().find(R"(\"UploadCrashes\":true)"), std::string::npos);

  const data::CallerID user;
  // The change reaches the file through the setter alone, with no separate call to save.
  settings.uploadCrashes.Set(false, &user);
  EXPECT_NE(StoredSettingsText().find(R"(\"UploadCrashes\":false)"), std::string::npos);
  // A second instance starts from what the first stored.
  model::InstanceModel other;
  auto second = Make(other);
  EXPECT_EQ(static_cast<int>(other.GetSettings().keyDisplayMode.Get()), 2);
}

TEST_F(ApplicationTest, UsageEventsGoThroughTheModelOnceTheHostHasPrepared) {
  midiInputs_ = {"Keystation 49", "nanoKEY2"};
  auto application = Make(model_);
  model::Application& group = model_.GetApplication();
  // Sent before the first prepare, this event leaves no hit and does not turn up later: the list
  // expected after the prepare is built from the keyboard and host names alone.
  group.SendAnalyticsEvent("Project", "Load audio file", "mp3");
  EXPECT_TRUE(Hits().empty());

  application->ReportPrepare(44100.0, 512);
  const std::vector<Event> expected = FirstPrepareEvents("Keystation 49", "corvane-host");
  EXPECT_EQ(Events(), expected);
  for (const Parameters& hit : Hits()) EXPECT_EQ(hit.at("cd1"), hit.at("cid"));
  application->ReportPrepare(44100.0, 512);
  EXPECT_EQ(Events().size(), expected.size());

  group.SendAnalyticsEvent("Project", "Toggle Quantize", "On");
  group.SendAnalyticsEvent("Project", "Toggle Quantize", "Off");
  std::vector<Event> events = Events();
  // Seven events came from the prepare, so the two new ones sit at 7 and 8. The assertion ends the
  // test before the indexing if there are fewer.
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[7], (Event{"Project", "Toggle Quantize", "On"}));
  EXPECT_EQ(events[8], (Event{"Project", "Toggle Quantize", "Off"}));

  // The user's consent, through the settings group the application keeps stored.
  const data::CallerID user;
  model_.GetSettings().uploadAnalytics.Set(false, &user);
  group.SendAnalyticsEvent("Project", "Toggle Quantize", "On");
  EXPECT_EQ(Events().size(), 9u);
  model_.GetSettings().uploadAnalytics.Set(true, &user);
  // The count goes from 9 to 10 and not 11: the event refused above was dropped, not held until
  // consent returned.
  group.SendAnalyticsEvent("Project", "Toggle Quantize", "Off");
  EXPECT_EQ(Events().size(), 10u);

  // Going, the tracker stores its closing hit.
  application.reset();
  const Parameters closing = Hits().back();
  EXPECT_EQ(closing.at("t"), "appview");
  EXPECT_EQ(closing.at("cd"), "exit");
  EXPECT_EQ(closing.at("sc"), "end");
}

TEST_F(ApplicationTest, AStoredRefusalOfUsageDataHoldsFromTheStart) {
  ASSERT_TRUE(StoreSettings(R"({"settings":{"UploadCrashes":false,"UploadAnalytics":false}})"));
  auto application = Make(model_);
  // A prepare would otherwise send its first events, so the absence of hits shows that the stored
  // refusal was already in force.
  application->ReportPrepare(44100.0, 512);
  EXPECT_TRUE(Hits().empty());
}

TEST_F(ApplicationTest, ThePendingMetadataEditIsWrittenWhenTheApplicationGoes) {
  const std::string path =
      corvane::test::MakeSoxFile(dir_, "song.flac", "-r 44100 -c 2 -b 16", "synth 0.5 sine 440");
  auto application = Make(model_);
  metadata::MetadataStore& store = application->GetMetadataStore();
  metadata::Metadata track = store.OpenMetadata(Uri::FromFilePath(path));
  ASSERT_TRUE(track.HasSerializer());
  // The first write runs; the second waits behind it and is still unwritten at the end.
  track.pendingValues.title = std::string("First");
  store.Push(track, nullptr);
  track.pendingValues.title = std::string("Kept at the end");
  store.Push(track, nullptr);
  // There is no wait for the worker here: destruction itself has to finish the waiting write.
  application.reset();
  // Another program reads the tag from the file, so nothing the store holds in memory can satisfy
  // the check. Its print adds the newline expected below.
  corvane::test::MustRun(
      "/usr/bin/python3 -c \"import sys; from mutagen.flac import FLAC; "
      "print(FLAC(sys.argv[1])['title'][0])\" " +
      Quoted(path) + " > " + Quoted(dir_ / "title.txt"));
  EXPECT_EQ(corvane::test::ReadFile(dir_ / "title.txt"), "Kept at the end\n");
}

TEST_F(ApplicationTest, TheDataServerRunsInTheFirstInstanceAndItsTickServesCommands) {
  WriteDeveloperSettings(R"({"data_server": true})");
  auto first = Make(model_);
  EXPECT_EQ(first->GetDataServer(), nullptr);
  first->StartDataServer();
  ASSERT_NE(first->GetDataServer(), nullptr);
  network::RakNetServer* server = first->GetDataServer()->GetServer();
  ASSERT_NE(server, nullptr);
  network::DataServer* kept = first->GetDataServer();
  first->StartDataServer();
  EXPECT_EQ(first->GetDataServer(), kept);

  model::InstanceModel otherModel;
  auto second = Make(otherModel);
  // The second instance gets a DataServer object but no RakNetServer inside it, because the first
  // still holds the process's lock.
  second->StartDataServer();
  ASSERT_NE(second->GetDataServer(), nullptr);
  EXPECT_EQ(second->GetDataServer()->GetServer(), nullptr);

  corvane::test::Client client(server->GetPort());
  ASSERT_TRUE(client.Handshake());
  // The closure ticks the first instance's server while the client waits for its reply; nothing
  // else in this test does so.
  const std::optional<std::string> reply =
      client.SetData("application.project.VelocitySensitive", "true", 5, std::chrono::seconds(5),
                     [&] { first->TickDataServer(); });
  ASSERT_TRUE(reply);
  EXPECT_TRUE(model_.GetProject().velocitySensitive.Get());

  // Going with a client connected, the first lets go of the server and of the process's lock: an
  // instance started later gets one.
  first.reset();
  EXPECT_TRUE(client.ClosedWithin(milliseconds(2000)));
  model::InstanceModel thirdModel;
  auto third = Make(thirdModel);
  third->StartDataServer();
  ASSERT_NE(third->GetDataServer(), nullptr);
  EXPECT_NE(third->GetDataServer()->GetServer(), nullptr);
}

TEST_F(ApplicationTest, TheDataServerNeedsTheSwitchARegistryAndAHostOtherThanTheScanner) {
  auto off = Make(model_);
  off->StartDataServer();
  EXPECT_EQ(off->GetDataServer(), nullptr);
  // Each application goes before the next is made on the same model, since each registers itself
  // as a controller of the same group.
  off.reset();

  WriteDeveloperSettings(R"({"data_server": true})");
  // The switch is on by now, so the missing server is due to the program path alone.
  ApplicationEnvironment scanner = Environment();
  scanner.hostProgramPath = "/opt/corvane/corvane_plugin_scan_tool";
  auto scanning = std::make_unique<Application>(model_.GetApplication(),
                                                model_.GetStateSerialization(), scanner);
  scanning->StartDataServer();
  EXPECT_EQ(scanning->GetDataServer(), nullptr);
  scanning.reset();

  // A model outside any registry.
  model::Application group;
  data::DataGroupSerializationJSON serializer(nullptr, false, false);
  corvane::test::LogCapture log;
  // Declared last and so destroyed first, while the group and the serializer it was given still
  // exist.
  Application lone(group, serializer, Environment());
  lone.StartDataServer();
  EXPECT_EQ(lone.GetDataServer(), nullptr);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Application] Application data must be associated with data registry"));
}

}  // namespace
}  // namespace corvane::quillfin::test
