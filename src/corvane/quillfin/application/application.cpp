/*
 * Ties the application model to its services: logging, stored settings, analytics, the audio cache
 * and the data server. The constructor loads developer settings, starts analytics from them, puts
 * the stored settings into the model tree and only then connects handlers to the project and
 * settings groups. From there, model changes reach the audio cache and analytics through
 * callbacks, while usage events and system reports pass through the analytics holder. Those
 * callbacks capture this object, so the destructor disconnects them before any member goes away.
 */
#include "corvane/quillfin/application/application.h"

#include <algorithm>
#include <utility>

#include "corvane/analysis/overview_colour.h"
#include "corvane/data/action_list.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_registry.h"
#include "corvane/log/log.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"
#include "corvane/model/project.h"
#include "corvane/model/settings.h"
#include "corvane/platform/program_name.h"
#include "corvane/quillfin/application/supported_formats.h"
#include "corvane/quillfin/services/data_path.h"
#include "corvane/quillfin/services/data_server_start.h"
#include "corvane/quillfin/services/logging_setup.h"
#include "corvane/quillfin/usage/system_report.h"

namespace corvane::quillfin {
namespace {

// Fills only what the caller left unset. The program path comes first because the host name is
// derived from it.
ApplicationEnvironment Completed(ApplicationEnvironment environment) {
  if (environment.hostProgramPath.empty())
    environment.hostProgramPath = platform::GetProgramFilePath();
  if (environment.hostName.empty())
    environment.hostName = HostNameForReport("", environment.hostProgramPath);
  if (!environment.midiInputs) environment.midiInputs = CurrentMidiInputNames;
  return environment;
}

}  // namespace

// Members initialise in the order of their declaration, not of this list: registryKey_ must be
// declared before storedSettings_, and operations_ before metadataStore_, whose initialiser
// dereferences it. The model and the serializer are held by reference and must outlive this
// object.
Application::Application(model::Application& application,
                         const data::DataGroupSerialization& serializer,
                         ApplicationEnvironment environment)
    : application_(application),
      serializer_(serializer),
      environment_(Completed(std::move(environment))),
      registryKey_(kRegistryKeyPath),
      storedSettings_(registryKey_, serializer_),
      operations_(std::make_unique<thread::OperationQueue>(
          thread::OperationQueue::Settings{0, 1, 0}, kOperationQueueName)),
      metadataStore_(std::make_unique<metadata::MetadataStore>(
          *operations_, std::make_unique<metadata::MetadataSerializerProviderImpl>())),
      audioCache_(std::make_shared<audio::AudioCache>("", 0.0, 0, 0, kAudioCacheChunkFrames)),
      resources_(std::make_unique<ApplicationResources>()) {
  application_.AttachController<model::Application::AnalyticsInterface>(*this);
  InitialiseLogging();
  CORVANE_LOG(INFO, log::Application) << kProductName << " version: " << GetVersionString();
  LoadDeveloperSettings();

  // Needs the developer settings loaded just above. Supplied system facts replace the detected
  // ones, and the screen is then not queried at all.
  analytics_ = std::make_unique<ApplicationAnalytics>(
      GetAnalyticsStoragePath(), GetVersionString(), AnalyticsSettings::From(developerSettings_),
      environment_.systemFacts ? *environment_.systemFacts
                               : analytics::SystemFacts::Current(CurrentScreenResolution()));

  application_.supportedAudioFileExtensions.Set(GetSupportedAudioFileExtensions(), &GetCallerID());
  application_.midiOctaveOffset.Set(
      environment_.hostIsFlStudio ? kFlStudioMidiOctaveOffset : kMidiOctaveOffset, &GetCallerID());
  // Runs before Connect, so the swap of the settings group happens while the handlers registered
  // there do not exist yet.
  LoadSettings();
  Connect();
}

Application::~Application() {
  Disconnect();
  application_.DetachController<model::Application::AnalyticsInterface>();
  // The members stop in reverse order of their start: the resources, the data server, the
  // analytics holder, the audio cache, the metadata store with its pending writes, the operation
  // queue, the developer settings and the key.
}

void Application::LoadSettings() {
  auto settings = std::make_unique<model::Settings>();
  // The group is filled while still outside the tree, so it joins the model with its stored values
  // in place.
  storedSettings_.Load(*settings, GetCallerID());
  // Loading the instance's settings is no step the user can undo.
  data::DataRegistry* registry = application_.GetRegistry();
  // Lives to the end of the function and so covers both the removal of the old group and the
  // adding of the new one.
  const data::ScopedRecordingPause pause(registry != nullptr ? registry->GetActionList() : nullptr);
  // The instance's tree may have been built with a settings group of defaults: the stored one
  // takes its place.
  if (auto* existing = application_.GetChildGroup<model::Settings>())
    application_.RemoveChildGroup(existing, &GetCallerID());
  application_.AddChildGroup(std::move(settings));
}

void Application::Connect() {
  ConnectChildGroups<model::Project>(
      application_,
      [this](model::Project& project) {
        project.vaporwaveWaveformsActive.AddCallback(
            HandlesOf(&project),
            [this](const bool& active) {
              if (active) {
                // The provider is a static member and holds no pointer to this object, so a cache
                // kept alive by another shared owner can still call it.
                audioCache_->SetOverviewColourProvider(&Application::VaporwaveOverviewColour);
              } else {
                audioCache_->SetOverviewColourProvider(nullptr);
              }
            },
            &GetCallerID());
      },
      [](model::Project&) {});
  ConnectChildGroups<model::Settings>(
      application_,
      [this](model::Settings& settings) {
        storedSettings_.KeepStored(*this, settings, [this](bool upload) {
          // Passes the user's upload choice on to analytics whenever the settings store reports
          // it.
          if (analytics_) analytics_->SetUploadAnalytics(upload);
        });
      },
      [](model::Settings&) {});
}

void Application::Disconnect() { DropAllHandles(); }

void Application::SendEvent(const std::string& category, const std::string& action,
                            const std::string& label) {
  TrackEvent(category, action, label);
}

void Application::TrackEvent(const std::string& category, const std::string& action,
                             const std::string& label) {
  if (analytics_) analytics_->TrackEvent(category, action, label);
}

void Application::ReportSystemInfo() {
  // Leaves before the MIDI inputs are listed, so no devices are queried for a report that nobody
  // would receive.
  if (!analytics_) return;
  SystemReport report;
  // Completed guarantees a callable here. The inputs are listed anew for each report, whereas the
  // host name stays as fixed at construction.
  report.midiInputs = environment_.midiInputs();
  report.operatingSystem = CurrentOperatingSystemName();
  report.hostName = environment_.hostName;
  report.pluginType = PluginTypeName(PluginWrapperType::kVst);
  analytics_->ReportSystemInfo(report);
}

void Application::ReportPrepare(double sampleRate, int blockSize) {
  ReportSystemInfo();
  TrackEvent("DAW", "Sample Rate", SampleRateLabel(sampleRate));
  TrackEvent("DAW", "Buffer Size", BlockSizeLabel(blockSize));
}

void Application::StartDataServer() {
  // The qualifier is needed: inside the class the plain name finds this member function, which
  // hides the free one.
  quillfin::StartDataServer(dataServer_, developerSettings_, environment_.hostProgramPath,
                            application_.GetRegistry(), environment_.dataServerPort);
}

void Application::TickDataServer() {
  if (dataServer_) dataServer_->Tick();
}

void Application::LoadDeveloperSettings() {
  developerSettings_ = quillfin::LoadDeveloperSettings();
}

std::vector<std::string> Application::GetSupportedAudioFileExtensions() {
  std::vector<std::string> extensions = {"mp3", "flac", "ogg"};
  for (std::string extension : GetFrameworkAudioFileExtensions()) {
    // Strips leading dots, so ".wav" becomes "wav". A name of dots alone gives npos, which erases
    // everything, and the empty rest is dropped.
    extension.erase(0, extension.find_first_not_of('.'));
    if (!extension.empty()) extensions.push_back(std::move(extension));
  }
  // unique removes only adjacent equals, so the list must be sorted first; a framework "mp3" or
  // "ogg" then merges with the fixed entry.
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  return extensions;
}

Color Application::VaporwaveOverviewColour(const std::vector<float>& bands) {
  Color colour;  // opaque magenta
  // The conversion below gets a bare pointer without a length, so any other band count returns the
  // default colour instead.
  if (bands.size() != 8) return colour;
  const analysis::BandColour levels = analysis::BandEnergiesToColour(bands.data());
  const double low = levels.red;
  const double mid = levels.green;
  // The mid level weighs more than the low one, and 0.4 is the floor for silence. Low 0.5 and mid
  // 0.6 give (0.15 + 0.6) * 0.5 + 0.4 = 0.775, hence red 0.775 and blue (160 + 31) / 255, about
  // 0.75.
  const double brightness = (low * 0.3 + mid) * 0.5 + 0.4;
  // Full levels give 1.3 * 0.5 + 0.4 = 1.05, so red needs the cap.
  colour.red = std::min(1.0, brightness);
  colour.green = 0.0;
  colour.blue = std::min(1.0, 160.0 / 255.0 + brightness * 40.0 / 255.0);
  colour.alpha = 1.0;
  return colour;
}

}  // namespace corvane::quillfin
