#pragma once
// The application's usage-analytics holder: owns the analytics client, lets each host and system
// fact through once and the sample rate and block size only when they change, attaches the client
// id to every event and follows the user's consent ("UploadAnalytics"). Every usage event of the
// plug-in comes in through TrackEvent. Its mutex serialises events, reports and the consent
// switch, so callers on any thread may use it.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corvane/network/analytics/analytics.h"
#include "corvane/quillfin/services/developer_settings.h"
#include "corvane/quillfin/usage/system_report.h"

namespace corvane::quillfin {

// Where the client's hits go and how often they are posted.
struct AnalyticsSettings {
  // Empty: hits are stored but never posted.
  std::string collectionHost;
  std::string trackingId = DeveloperSettings::kDefaultTrackingId;
  // Origins of the collection service mapped to the origins to reach in their place.
  std::map<std::string, std::string> hostOverrides;
  double dispatchPeriodSeconds = DeveloperSettings::kDefaultDispatchPeriodSeconds;

  static AnalyticsSettings From(const DeveloperSettings& settings);
};

// The storage path of the shared hit store: "Corvane Trove" in the maker's folder, beside the
// product data folder (the client adds ".gai"). Empty when there is no product data folder.
std::string GetAnalyticsStoragePath();

class ApplicationAnalytics {
 public:
  static constexpr const char* kApplicationName = "Corvane Trove";

  // Starts the client on the storage path with the application's version; without a storage path,
  // or when the client's thread cannot start, there is no client and every event is dropped.
  ApplicationAnalytics(const std::string& storagePath, const std::string& version,
                       AnalyticsSettings settings = {},
                       analytics::SystemFacts facts = analytics::SystemFacts::Current());
  // The tracker stores its closing hit; then the dispatcher stops and the store closes.
  ~ApplicationAnalytics();

  // Stores the event as a hit of the default tracker with the client id as dimension 1. Dropped
  // while there is no tracker yet (before the first system report) or when the filter refuses.
  void TrackEvent(const std::string& category, const std::string& action, const std::string& label);
  // The filter: host and system facts once, sample rate and block size when they change,
  // everything else always.
  bool ShouldSend(const std::string& category, const std::string& action, const std::string& label);

  // Creates the tracker, starts periodic dispatch and reports the host and system.
  void ReportSystemInfo(const SystemReport& report);
  // What every prepare to play reports, in this order: the system, the sample rate, the block
  // size.
  void ReportPrepare(const SystemReport& report, double sampleRate, int blockSize);

  // The user's consent: without it hits are neither stored nor posted (run dry).
  void SetUploadAnalytics(bool upload);

  analytics::Analytics* GetClient() const { return client_.get(); }

 private:
  bool ShouldSendLocked(const std::string& category, const std::string& action,
                        const std::string& label);

  std::mutex mutex_;
  std::string trackingId_;
  std::unique_ptr<analytics::Analytics> client_;
  std::map<std::string, bool> sentOnce_;
  std::map<std::string, std::string> sentOnChange_;
};

}  // namespace corvane::quillfin
