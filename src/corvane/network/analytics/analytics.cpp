/*
 * Wires the hit store, the dispatcher and the trackers together and owns all three. The dispatcher
 * works on a plain pointer to the store and each tracker on one to the dispatcher, so they are
 * built in that order and torn down in reverse.
 */
#include "corvane/network/analytics/analytics.h"

#include <utility>

#include "corvane/network/analytics/tracker_impl.h"
#include "corvane/platform/user_locale.h"

namespace corvane::analytics {

SystemFacts SystemFacts::Current(const std::string& screenResolution) {
  SystemFacts facts;
  facts.screenResolution = screenResolution;
  facts.language = platform::GetUserLanguageTag();
  return facts;
}

Analytics::Analytics(std::string appName, std::string appVersion, const std::string& storagePath,
                     std::string collectionHost, double dispatchPeriodSeconds, SystemFacts facts)
    : store_(std::make_unique<DataStoreSqlite>(storagePath + kStoreExtension)),
      appName_(std::move(appName)),
      appVersion_(std::move(appVersion)),
      facts_(std::move(facts)) {
  store_->Open();
  dispatcher_ =
      std::make_unique<Dispatcher>(store_.get(), dispatchPeriodSeconds, std::move(collectionHost));
}

Analytics::~Analytics() {
  // Trackers go first because their closing hits still need the dispatcher and the store.
  defaultTracker_ = nullptr;
  trackers_.clear();
  dispatcher_.reset();
  store_.reset();
}

// The map keeps ownership, so the pointer is valid until this object is destroyed, and a repeated
// id gets the same tracker.
Tracker* Analytics::GetTracker(const std::string& trackingId) {
  auto found = trackers_.find(trackingId);
  if (found != trackers_.end()) return found->second.get();
  auto tracker = std::make_unique<TrackerImpl>(dispatcher_.get(), GetClientId(*store_), trackingId,
                                               appName_, appVersion_, facts_);
  // Taken before the move below empties the unique_ptr.
  Tracker* created = tracker.get();
  trackers_.emplace(trackingId, std::move(tracker));
  if (!defaultTracker_) defaultTracker_ = created;
  return created;
}

}  // namespace corvane::analytics
