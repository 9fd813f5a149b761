#pragma once
// The per-instance metadata service: opens a track's Metadata through the URI delegate that
// handles the track, reads tracks on the caller's thread with edits still on their way to the file
// laid over, writes edits in the background (one write per track at a time, later edits waiting
// and merging), reports write starts, write results and read results to its listeners on the
// message thread, and writes every unwritten edit before it goes away.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "corvane/core/uri.h"
#include "corvane/metadata/store/deferred_metadata_storage.h"
#include "corvane/metadata/store/file_uri_delegate.h"
#include "corvane/metadata/store/metadata.h"
#include "corvane/metadata/store/metadata_serializer_provider.h"
#include "corvane/thread/command_queue.h"
#include "corvane/thread/lifetime.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::metadata {

class MetadataStore {
 public:
  enum Status : std::int32_t {
    OK = 0,  // readable and writable (also: no delegate could judge it)
    READ_ONLY = 1,
    WRITE_ONLY = 2,
    NO_ACCESS = 3,
    MISSING = 4,      // the URI names no file
    UNSUPPORTED = 5,  // no serializer, or an unknown file type
    DEFERRED = 6,     // the edits wait for the track's running write
  };

  struct MetadataOperationResult {
    bool success = false;
    std::int32_t status = UNSUPPORTED;

    bool operator==(const MetadataOperationResult& o) const {
      return success == o.success && status == o.status;
    }
  };

  // Told on the message thread. The store calls the On... operations; implementations override
  // the others. A caller ID is the one given with the request, never looked through.
  class Listener {
   public:
    virtual void OnWriteFinished(const Metadata& metadata, const MetadataOperationResult& result,
                                 const MetadataStoreCallerID* caller) {
      WriteFinished(metadata, result, caller);
    }
    virtual void WriteFinished(const Metadata&, const MetadataOperationResult&,
                               const MetadataStoreCallerID*) {}
    virtual void OnReadFinished(const Metadata& metadata, const MetadataOperationResult& result,
                                const MetadataStoreCallerID* caller) {
      ReadFinished(metadata, result, caller);
    }
    virtual void ReadFinished(const Metadata&, const MetadataOperationResult&,
                              const MetadataStoreCallerID*) {}
    virtual void OnWriteStarting(const Metadata& metadata, const MetadataValues& edits,
                                 const MetadataStoreCallerID* caller) {
      WriteStarting(metadata, edits, caller);
    }
    virtual void WriteStarting(const Metadata&, const MetadataValues&,
                               const MetadataStoreCallerID*) {}
    virtual ~Listener() = default;
  };

  static constexpr std::uint64_t kCommandQueueCapacity = 256;

  // The operation queue must outlive the store. Registers a FileUriDelegate.
  MetadataStore(thread::OperationQueue& operations,
                std::unique_ptr<MetadataSerializerProvider> provider);
  // Waits for the writes that are running, then writes every track's unwritten edits once, on the
  // destroying thread. Completions of this store's writes that arrive later are dropped.
  ~MetadataStore();
  MetadataStore(const MetadataStore&) = delete;
  MetadataStore& operator=(const MetadataStore&) = delete;

  // Any thread.
  Metadata OpenMetadata(const Uri& uri);
  // Any thread.
  Status GetAccessStatus(const Metadata& metadata);
  // Any thread. Reads the track into metadata and lays the track's unwritten edits over its
  // readValues; the result is also reported through ReadFinished.
  MetadataOperationResult Pull(Metadata& metadata, const MetadataStoreCallerID* caller);

  // Message thread. Writes a copy of metadata's pendingValues in the background; the outcome
  // arrives through WriteFinished (at once when unsupported or deferred).
  void Push(const Metadata& metadata, const MetadataStoreCallerID* caller);
  // Message thread. A listener removes itself before it goes.
  void AddListener(Listener* listener);
  void RemoveListener(Listener* listener);
  // Message thread: runs the queued read reports and write starts.
  void Flush();

  // Any thread. Delegates are asked last registered first.
  void AddDelegate(std::unique_ptr<UriDelegate> delegate);

 private:
  struct PushOperationContext;
  class WriteGate;
  using Context = std::shared_ptr<PushOperationContext>;

  const UriDelegate* FindDelegate(const Uri& uri);
  void StartWrite(Context context);
  // The deferred storage's launch: starts a write that waited, through the command queue.
  void QueueWrite(MetadataUriLock lock, Metadata metadata, MetadataStoreCallers callers);
  void FinishWrite(const Context& context);
  void PostReadFinished(std::shared_ptr<const Metadata> metadata, MetadataOperationResult result,
                        const MetadataStoreCallerID* caller);
  void RunReadFinished(std::shared_ptr<const Metadata> metadata, MetadataOperationResult result,
                       const MetadataStoreCallerID* caller);

  template <typename Call>
  void ForEachListener(const Call& call);
  void ReportWriteStarting(const Metadata& metadata, const MetadataValues& edits,
                           const MetadataStoreCallerID* caller);
  void ReportWriteFinished(const Metadata& metadata, const MetadataOperationResult& result,
                           const MetadataStoreCallerID* caller);
  void ReportReadFinished(const Metadata& metadata, const MetadataOperationResult& result,
                          const MetadataStoreCallerID* caller);

  thread::OperationQueue& operations_;
  std::unique_ptr<MetadataSerializerProvider> provider_;
  std::unique_ptr<DeferredMetadataStorage> deferred_;
  std::set<Listener*> listeners_;
  std::mutex delegatesMutex_;
  std::vector<std::unique_ptr<UriDelegate>> delegates_;
  std::mutex commandMutex_;
  std::unique_ptr<thread::CommandQueue> commands_;
  // Lets the destructor wait for running writes and keeps later ones from starting.
  std::shared_ptr<WriteGate> writes_;
  // Completions hold it weakly: those that arrive after the store has gone do nothing.
  std::shared_ptr<thread::Lifetime<MetadataStore>> lifetime_;
};

}  // namespace corvane::metadata
