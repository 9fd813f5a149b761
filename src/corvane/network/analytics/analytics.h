#pragma once
// The analytics client: the trackers, the hit store file and the dispatcher that posts the stored
// hits. It knows nothing of the plug-in: it is given an application name and version, a storage
// path, a collection host and tracking ids.

#include <map>
#include <memory>
#include <string>

#include "corvane/network/analytics/data_store_sqlite.h"
#include "corvane/network/analytics/dispatcher.h"
#include "corvane/network/analytics/system_facts.h"
#include "corvane/network/analytics/tracker.h"

namespace corvane::analytics {

class Analytics {
 public:
  static constexpr double kDispatchPeriodSeconds = 120.0;
  static constexpr const char* kStoreExtension = ".gai";

  // Opens the store storagePath + ".gai" (a failure shows when a hit is stored) and starts the
  // dispatcher's thread with periodic dispatch off; an empty collection host posts nothing.
  // Throws std::system_error when the thread cannot be started.
  Analytics(std::string appName, std::string appVersion, const std::string& storagePath,
            std::string collectionHost, double dispatchPeriodSeconds = kDispatchPeriodSeconds,
            SystemFacts facts = SystemFacts::Current());
  // Destroys the trackers (each may store its closing hit), then the dispatcher, then the store.
  ~Analytics();

  // The tracker of the id, created with this installation's client id on the first request; the
  // first tracker ever created becomes the default one.
  Tracker* GetTracker(const std::string& trackingId);
  Tracker* GetDefaultTracker() const { return defaultTracker_; }
  Dispatcher* GetDispatcher() const { return dispatcher_.get(); }

 private:
  std::unique_ptr<DataStoreSqlite> store_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string appName_;
  std::string appVersion_;
  SystemFacts facts_;
  std::map<std::string, std::unique_ptr<Tracker>> trackers_;
  Tracker* defaultTracker_ = nullptr;
};

}  // namespace corvane::analytics
