#include "corvane/metadata/store/metadata_store.h"

#include <condition_variable>
#include <utility>

#include "corvane/log/log.h"

namespace corvane::metadata {

// The shared record of one write. The lock is the first field, so it is released last, when the
// write's work and completion have both let go.
struct MetadataStore::PushOperationContext {
  PushOperationContext(MetadataUriLock lock, const Metadata& metadata, MetadataStoreCallers callers)
      : lock(std::move(lock)),
        metadata(metadata),
        reportedMetadata(metadata),
        callers(std::move(callers)) {}

  MetadataUriLock lock;
  Metadata metadata;          // written; the write empties its pendingValues
  Metadata reportedMetadata;  // as pushed, for the listeners
  MetadataOperationResult result{false, UNSUPPORTED};
  // Every caller whose push went into this write, each told of its result.
  MetadataStoreCallers callers;
};

// Counts the writes whose work runs. Once closed, works that had not begun do nothing: the
// destructor writes their edits itself.
class MetadataStore::WriteGate {
 public:
  bool Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    ++running_;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  void CloseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool closed_ = false;
  int running_ = 0;
};

MetadataStore::MetadataStore(thread::OperationQueue& operations,
                             std::unique_ptr<MetadataSerializerProvider> provider)
    : operations_(operations),
      provider_(std::move(provider)),
      deferred_(std::make_unique<DeferredMetadataStorage>(
          [this](MetadataUriLock lock, Metadata metadata, MetadataStoreCallers callers) {
            QueueWrite(std::move(lock), std::move(metadata), std::move(callers));
          })),
      commands_(std::make_unique<thread::CommandQueue>("MetadataStore", kCommandQueueCapacity)),
      writes_(std::make_shared<WriteGate>()),
      lifetime_(thread::Lifetime<MetadataStore>::Create(this)) {
  AddDelegate(std::make_unique<FileUriDelegate>());
}

MetadataStore::~MetadataStore() {
  // First let the writes that run end, so the final writes below neither race them for the file
  // nor are overwritten by an older value after them.
  writes_->CloseAndWait();
  lifetime_.reset();
  // One write per track, the waiting edits laid over the running ones: the newest value lands.
  for (Metadata& metadata : deferred_->TakeAll()) metadata.Commit();
  // Queued write starts and read reports go unrun; their locks find the storage empty.
  commands_.reset();
  deferred_.reset();
}

void MetadataStore::AddDelegate(std::unique_ptr<UriDelegate> delegate) {
  std::lock_guard<std::mutex> lock(delegatesMutex_);
  delegates_.push_back(std::move(delegate));
}

const UriDelegate* MetadataStore::FindDelegate(const Uri& uri) {
  {
    std::lock_guard<std::mutex> lock(delegatesMutex_);
    for (auto delegate = delegates_.rbegin(); delegate != delegates_.rend(); ++delegate)
      if ((*delegate)->CanHandle(uri)) return delegate->get();
  }
  CORVANE_LOG(ERROR, log::Metadata) << "Can't find a matching delegate for URI: " << uri.ToString();
  return nullptr;
}

Metadata MetadataStore::OpenMetadata(const Uri& uri) {
  if (const UriDelegate* delegate = FindDelegate(uri)) {
    OpenedTrack track = delegate->OpenTrack(uri, *provider_);
    return Metadata(std::move(track.uri), track.fileType, std::move(track.serializer));
  }
  return Metadata(uri, FileType::UNKNOWN, nullptr);
}

MetadataStore::Status MetadataStore::GetAccessStatus(const Metadata& metadata) {
  if (metadata.GetFileType() == FileType::UNKNOWN || !metadata.HasSerializer()) return UNSUPPORTED;
  const UriDelegate* delegate = FindDelegate(metadata.GetUri());
  if (delegate == nullptr) return OK;
  switch (delegate->GetAccess(metadata.GetUri())) {
    case UriAccess::NOT_A_FILE:
      return MISSING;
    case UriAccess::READ_ONLY:
      return READ_ONLY;
    case UriAccess::WRITE_ONLY:
      return WRITE_ONLY;
    case UriAccess::NO_ACCESS:
      return NO_ACCESS;
    default:
      return OK;
  }
}

MetadataStore::MetadataOperationResult MetadataStore::Pull(Metadata& metadata,
                                                           const MetadataStoreCallerID* caller) {
  MetadataOperationResult result{false, GetAccessStatus(metadata)};
  if (result.status != MISSING && result.status != UNSUPPORTED) {
    result.success = metadata.Read();
    if (result.success) {
      deferred_->MergeUnwritten(metadata);
    } else if (metadata.GetSerializer()->Exists()) {
      CORVANE_LOG(WARNING, log::Metadata)
          << "Failed to pull metadata from file: " << metadata.GetSerializer()->GetPath();
    } else {
      // A sidecar that is still to be written is no failure.
      result.success = metadata.GetSerializer()->CanCreate();
    }
  }
  PostReadFinished(std::make_shared<const Metadata>(metadata), result, caller);
  return result;
}

void MetadataStore::Push(const Metadata& metadata, const MetadataStoreCallerID* caller) {
  if (metadata.GetFileType() == FileType::UNKNOWN || !metadata.HasSerializer()) {
    CORVANE_LOG(ERROR, log::Metadata) << "Metadata is not expected to be unsupported";
    ReportWriteFinished(metadata, {false, UNSUPPORTED}, caller);
    return;
  }
  ReportWriteStarting(metadata, metadata.pendingValues, caller);
  MetadataUriLock lock = deferred_->Add(metadata, caller);
  if (lock.IsHeld()) {
    StartWrite(std::make_shared<PushOperationContext>(std::move(lock), metadata,
                                                      MetadataStoreCallers{caller}));
  } else {
    ReportWriteFinished(metadata, {true, DEFERRED}, caller);
  }
}

void MetadataStore::StartWrite(Context context) {
  auto work = [this, gate = writes_, context](thread::Operation&) {
    if (!gate->Enter()) return;  // the store is going; its destructor writes these edits
    struct Leave {
      WriteGate& gate;
      ~Leave() { gate.Leave(); }
    } leave{*gate};
    // The write is attempted whatever the status; the status is reported beside its outcome.
    context->result.status = GetAccessStatus(context->metadata);
    context->result.success = context->metadata.Commit();
  };
  auto completion = [finish = lifetime_->Wrap(&MetadataStore::FinishWrite),
                     context](thread::Operation&) { finish(context); };
  operations_.AddOperation(std::move(work), std::move(completion));
}

void MetadataStore::FinishWrite(const Context& context) {
  for (const MetadataStoreCallerID* caller : context->callers)
    ReportWriteFinished(context->reportedMetadata, context->result, caller);
}

void MetadataStore::QueueWrite(MetadataUriLock lock, Metadata metadata,
                               MetadataStoreCallers callers) {
  Context context =
      std::make_shared<PushOperationContext>(std::move(lock), metadata, std::move(callers));
  std::lock_guard<std::mutex> guard(commandMutex_);
  while (!commands_->Push(thread::LifetimeToken(), &MetadataStore::StartWrite, this, context)) {
  }
}

void MetadataStore::PostReadFinished(std::shared_ptr<const Metadata> metadata,
                                     MetadataOperationResult result,
                                     const MetadataStoreCallerID* caller) {
  std::lock_guard<std::mutex> guard(commandMutex_);
  while (!commands_->Push(thread::LifetimeToken(), &MetadataStore::RunReadFinished, this, metadata,
                          result, caller)) {
  }
}

void MetadataStore::RunReadFinished(std::shared_ptr<const Metadata> metadata,
                                    MetadataOperationResult result,
                                    const MetadataStoreCallerID* caller) {
  ReportReadFinished(*metadata, result, caller);
}

void MetadataStore::Flush() { commands_->Flush(); }

void MetadataStore::AddListener(Listener* listener) { listeners_.insert(listener); }

void MetadataStore::RemoveListener(Listener* listener) { listeners_.erase(listener); }

// In ascending order of address. A listener may remove itself (or another) while it is told:
// the calls go through a snapshot, skipping those removed meanwhile.
template <typename Call>
void MetadataStore::ForEachListener(const Call& call) {
  const std::vector<Listener*> snapshot(listeners_.begin(), listeners_.end());
  for (Listener* listener : snapshot)
    if (listeners_.count(listener) != 0) call(*listener);
}

void MetadataStore::ReportWriteStarting(const Metadata& metadata, const MetadataValues& edits,
                                        const MetadataStoreCallerID* caller) {
  ForEachListener([&](Listener& listener) { listener.OnWriteStarting(metadata, edits, caller); });
}

void MetadataStore::ReportWriteFinished(const Metadata& metadata,
                                        const MetadataOperationResult& result,
                                        const MetadataStoreCallerID* caller) {
  ForEachListener([&](Listener& listener) { listener.OnWriteFinished(metadata, result, caller); });
}

void MetadataStore::ReportReadFinished(const Metadata& metadata,
                                       const MetadataOperationResult& result,
                                       const MetadataStoreCallerID* caller) {
  ForEachListener([&](Listener& listener) { listener.OnReadFinished(metadata, result, caller); });
}

}  // namespace corvane::metadata
