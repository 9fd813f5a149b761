/*
 * Filters usage events and hands those that pass to the analytics client as hits of its default
 * tracker. The client is made in the constructor or not at all, and without one events are
 * dropped. ReportSystemInfo asks the client for a tracker before it sends anything, since
 * TrackEvent drops events until there is one, and ReportPrepare builds on it. One mutex covers the
 * client and both filter maps, whose marks last as long as the object.
 */
#include "corvane/quillfin/usage/application_analytics.h"

#include <system_error>
#include <utility>

#include "corvane/log/log.h"
#include "corvane/quillfin/services/data_path.h"

namespace corvane::quillfin {

AnalyticsSettings AnalyticsSettings::From(const DeveloperSettings& settings) {
  AnalyticsSettings result;
  result.collectionHost = settings.GetCollectionHost();
  result.trackingId = settings.GetTrackingId();
  result.hostOverrides = settings.GetHostOverrides();
  result.dispatchPeriodSeconds = settings.GetDispatchPeriodSeconds();
  return result;
}

std::string GetAnalyticsStoragePath() { return GetDataPath(std::string("../") + kProductName); }

// The filter keys are category and action joined without a separator, so "DAW" and "Sample Rate"
// give "DAWSample Rate"; a new filtered event needs its key here in exactly that form.
ApplicationAnalytics::ApplicationAnalytics(const std::string& storagePath,
                                           const std::string& version, AnalyticsSettings settings,
                                           analytics::SystemFacts facts)
    : trackingId_(std::move(settings.trackingId)),
      sentOnce_{{"ComputingOperating System", false},
                {"HardwareMIDI", false},
                {"DAWName", false},
                {"DAWPlugin Type", false},
                {"PluginBuild architecture", false}},
      sentOnChange_{{"DAWSample Rate", ""}, {"DAWBuffer Size", ""}} {
  if (storagePath.empty()) return;
  try {
    client_ = std::make_unique<analytics::Analytics>(
        kApplicationName, version, storagePath, std::move(settings.collectionHost),
        settings.dispatchPeriodSeconds, std::move(facts));
  } catch (const std::system_error& error) {
    CORVANE_LOG(WARNING, log::Application)
        << "Usage analytics could not be started: " << error.what();
    return;
  }
  if (!settings.hostOverrides.empty())
    client_->GetDispatcher()->GetTransport().SetHostOverrides(std::move(settings.hostOverrides));
}

ApplicationAnalytics::~ApplicationAnalytics() {
  // Lets an event in progress on another thread finish before the client goes.
  std::lock_guard<std::mutex> lock(mutex_);
  client_.reset();
}

bool ApplicationAnalytics::ShouldSend(const std::string& category, const std::string& action,
                                      const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ShouldSendLocked(category, action, label);
}

// The caller must hold mutex_. For a filtered key, a true answer also records the event as sent,
// so ask only when it will really go out. Only the last label is kept: 44100, 44100, 48000 and
// 44100 Hz in turn give true, false, true, true.
bool ApplicationAnalytics::ShouldSendLocked(const std::string& category, const std::string& action,
                                            const std::string& label) {
  const std::string key = category + action;
  if (auto once = sentOnce_.find(key); once != sentOnce_.end()) {
    if (once->second) return false;
    once->second = true;
  }
  if (auto change = sentOnChange_.find(key); change != sentOnChange_.end()) {
    if (change->second == label) return false;
    change->second = label;
  }
  return true;
}

void ApplicationAnalytics::TrackEvent(const std::string& category, const std::string& action,
                                      const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!client_) return;
  analytics::Tracker* tracker = client_->GetDefaultTracker();
  // The tracker is tested first because the filter marks the event as sent; the other way round, a
  // once-only fact reported before the tracker exists would be lost for good.
  if (!tracker || !ShouldSendLocked(category, action, label)) return;
  tracker->SendEvent(category, action, label, -1, {{1, tracker->GetClientId()}}, {});
}

void ApplicationAnalytics::ReportSystemInfo(const SystemReport& report) {
  {
    // The lock ends with this block because TrackEvent takes the same non-recursive mutex and
    // would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_) {
      client_->GetTracker(trackingId_);
      client_->GetDispatcher()->SetPeriodicDispatch(true);
    }
  }
  if (report.midiInputs.empty()) {
    TrackEvent("Hardware", "MIDI", kNoMidiDevices);
  } else {
    for (const std::string& device : report.midiInputs) TrackEvent("Hardware", "MIDI", device);
  }
  TrackEvent("Computing", "Operating System", report.operatingSystem);
  TrackEvent("DAW", "Name", report.hostName);
  TrackEvent("DAW", "Plugin Type", report.pluginType);
  TrackEvent("Plugin", "Build architecture", kBuildArchitecture);
}

void ApplicationAnalytics::ReportPrepare(const SystemReport& report, double sampleRate,
                                         int blockSize) {
  ReportSystemInfo(report);
  TrackEvent("DAW", "Sample Rate", SampleRateLabel(sampleRate));
  TrackEvent("DAW", "Buffer Size", BlockSizeLabel(blockSize));
}

void ApplicationAnalytics::SetUploadAnalytics(bool upload) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_) client_->GetDispatcher()->SetDryRun(!upload);
}

}  // namespace corvane::quillfin
