#pragma once
// Keeps two background writes of one track from running at once. Per track it records the write
// that runs and the edits that wait for it: a push on an idle track starts at once, a push while a
// write runs waits (merged with the edits already waiting), and the end of the running write,
// marked by the destruction of its MetadataUriLock, launches the waiting one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "corvane/core/uri.h"
#include "corvane/metadata/store/metadata.h"
#include "corvane/thread/lifetime.h"

namespace corvane::metadata {

// The store's mark of a caller; only its address is used.
struct MetadataStoreCallerID {};
using MetadataStoreCallers = std::vector<const MetadataStoreCallerID*>;

// The mark of one track's running write. Destroying a held lock ends the write; a lock that
// outlives its storage does nothing. Built only by the storage; moved, never copied.
class MetadataUriLock {
 public:
  enum Kind : std::int32_t { NOT_HELD = 0, HELD_FOR_WRITE = 2 };
  using Release = std::function<void(const MetadataUriLock&)>;

  MetadataUriLock(Uri uri, std::int32_t kind, Release release);
  MetadataUriLock(MetadataUriLock&& other) noexcept;
  MetadataUriLock& operator=(MetadataUriLock&&) = delete;
  MetadataUriLock(const MetadataUriLock&) = delete;
  MetadataUriLock& operator=(const MetadataUriLock&) = delete;
  ~MetadataUriLock();

  bool IsHeld() const { return kind_ != NOT_HELD; }
  std::int32_t GetKind() const { return kind_; }
  const Uri& GetUri() const { return uri_; }

 private:
  Uri uri_;
  std::int32_t kind_;
  Release release_;
};

class DeferredMetadataStorage {
 public:
  // Starts a waiting write: a held lock for the track, the merged edits, and the callers whose
  // pushes were merged into them (in push order, each once).
  using Launch = std::function<void(MetadataUriLock, Metadata, MetadataStoreCallers)>;

  explicit DeferredMetadataStorage(Launch launch);
  ~DeferredMetadataStorage();
  DeferredMetadataStorage(const DeferredMetadataStorage&) = delete;
  DeferredMetadataStorage& operator=(const DeferredMetadataStorage&) = delete;

  // Records a push. Held lock: the track was idle and this write must start now. Not held: a write
  // runs, and the edits wait, merged into those already waiting.
  MetadataUriLock Add(const Metadata& metadata, const MetadataStoreCallerID* caller);
  // Ends the running write of a held lock's track and launches the waiting one, if any.
  void Release(const MetadataUriLock& lock);
  // Lays the track's unwritten edits over metadata.readValues: the running write's, then the
  // waiting ones, which are newer.
  void MergeUnwritten(Metadata& metadata) const;
  // Every unwritten track once, in URI order: the waiting edits merged over the running ones, so
  // that one write lands the newest value of every field. Leaves the storage empty.
  std::vector<Metadata> TakeAll();

  // For tests and diagnostics.
  bool IsRunning(const Uri& uri) const;
  bool IsWaiting(const Uri& uri) const;

 private:
  struct Waiting {
    Metadata metadata;
    MetadataStoreCallers callers;
  };

  MetadataUriLock MakeLock(const Uri& uri, std::int32_t kind);

  std::shared_ptr<thread::Lifetime<DeferredMetadataStorage>> lifetime_;
  Launch launch_;
  mutable std::mutex mutex_;
  std::map<Uri, Waiting> waiting_;
  std::map<Uri, Metadata> running_;
};

}  // namespace corvane::metadata
