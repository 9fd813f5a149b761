/*
 * Two maps keyed by URI, guarded by one mutex, hold the edits being written (running_) and those
 * queued behind them (waiting_). Add decides which map a push enters, and the lock it returns
 * calls Release from its destructor. Release moves a waiting entry to running_ and launches it
 * with a new held lock, so the chain goes on until nothing waits. Whenever the mutex is free, a
 * waiting entry implies a running entry for the same URI, and Add and TakeAll both rely on that.
 */
#include "corvane/metadata/store/deferred_metadata_storage.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace corvane::metadata {

MetadataUriLock::MetadataUriLock(Uri uri, std::int32_t kind, Release release)
    : uri_(std::move(uri)), kind_(kind), release_(std::move(release)) {}

// The source must end up not held and without a callback, so that only the destination's
// destructor ends the write. A plain move of a std::function does not promise to leave it empty,
// hence the exchange.
MetadataUriLock::MetadataUriLock(MetadataUriLock&& other) noexcept
    : uri_(std::move(other.uri_)),
      kind_(std::exchange(other.kind_, NOT_HELD)),
      release_(std::exchange(other.release_, nullptr)) {}

MetadataUriLock::~MetadataUriLock() {
  // Called while kind_ still says held, because Release ignores a lock that is not.
  if (release_) release_(*this);
  kind_ = NOT_HELD;
  release_ = nullptr;
}

DeferredMetadataStorage::DeferredMetadataStorage(Launch launch)
    : lifetime_(thread::Lifetime<DeferredMetadataStorage>::Create(this)),
      launch_(std::move(launch)) {}

DeferredMetadataStorage::~DeferredMetadataStorage() {
  {
    // A Release that gets the mutex after this block finds nothing waiting and so launches
    // nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.clear();
    running_.clear();
  }
  launch_ = nullptr;
  lifetime_.reset();
}

MetadataUriLock DeferredMetadataStorage::MakeLock(const Uri& uri, std::int32_t kind) {
  // Going through lifetime_ instead of binding this directly is what lets a lock outlive the
  // storage.
  return MetadataUriLock(uri, kind, lifetime_->Wrap(&DeferredMetadataStorage::Release));
}

MetadataUriLock DeferredMetadataStorage::Add(const Metadata& metadata,
                                             const MetadataStoreCallerID* caller) {
  const Uri& uri = metadata.GetUri();
  std::int32_t kind = MetadataUriLock::NOT_HELD;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before running_, since a waiting entry means a write is running too. With pushes A,
    // B and C on one track, A starts, B creates the waiting entry and C merges into it, so B and C
    // become a single write.
    if (const auto waiting = waiting_.find(uri); waiting != waiting_.end()) {
      waiting->second.metadata.pendingValues.Merge(metadata.pendingValues);
      MetadataStoreCallers& callers = waiting->second.callers;
      if (std::find(callers.begin(), callers.end(), caller) == callers.end())
        callers.push_back(caller);
    } else if (running_.find(uri) == running_.end()) {
      // The copy stays here for the whole write, so MergeUnwritten and TakeAll can still see edits
      // that may not have reached the file.
      running_.emplace(uri, metadata);
      kind = MetadataUriLock::HELD_FOR_WRITE;
    } else {
      // The first waiting push supplies the whole Metadata, serializer included; later ones add
      // only their pendingValues.
      waiting_.emplace(uri, Waiting{metadata, {caller}});
    }
  }
  return MakeLock(uri, kind);
}

void DeferredMetadataStorage::Release(const MetadataUriLock& lock) {
  // Locks that Add returned as not held also end up here and must leave the running entry alone.
  if (!lock.IsHeld()) return;
  std::optional<Waiting> next;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    running_.erase(lock.GetUri());
    if (const auto waiting = waiting_.find(lock.GetUri()); waiting != waiting_.end()) {
      next.emplace(std::move(waiting->second));
      waiting_.erase(waiting);
      // Marked as running before the mutex is released, so a push that arrives before the launch
      // waits and does not start a second write. The old entry had to be erased first, because
      // emplace does not replace an existing key.
      running_.emplace(lock.GetUri(), next->metadata);
    }
  }
  // Outside the mutex: the launch pushes onto the store's queue.
  if (next && launch_)
    launch_(MakeLock(lock.GetUri(), MetadataUriLock::HELD_FOR_WRITE), std::move(next->metadata),
            std::move(next->callers));
}

void DeferredMetadataStorage::MergeUnwritten(Metadata& metadata) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto running = running_.find(metadata.GetUri()); running != running_.end())
    metadata.readValues.Merge(running->second.pendingValues);
  if (const auto waiting = waiting_.find(metadata.GetUri()); waiting != waiting_.end())
    metadata.readValues.Merge(waiting->second.metadata.pendingValues);
}

std::vector<Metadata> DeferredMetadataStorage::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Metadata> unwritten;
  unwritten.reserve(running_.size());
  // Walking running_ alone also reaches every waiting entry, as none exists without a running one.
  for (auto& [uri, running] : running_) {
    unwritten.push_back(std::move(running));
    if (const auto waiting = waiting_.find(uri); waiting != waiting_.end())
      unwritten.back().pendingValues.Merge(waiting->second.metadata.pendingValues);
  }
  waiting_.clear();
  running_.clear();
  return unwritten;
}

bool DeferredMetadataStorage::IsRunning(const Uri& uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_.count(uri) != 0;
}

bool DeferredMetadataStorage::IsWaiting(const Uri& uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.count(uri) != 0;
}

}  // namespace corvane::metadata
