// The metadata store on real threads over recording serializers: opening, pulling with unwritten
// edits laid over, pushing with its statuses, deferred writes, listeners, and the shut-down.
#include "corvane/metadata/store/metadata_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording_serializer.h"
#include "store_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using corvane::test::TempDir;
using test::PumpUntil;
using test::RecordingFile;
using test::RecordingListener;
using test::Report;
using test::Result;
using Status = MetadataStore::Status;

// Runs the store with real threads but recorded files. Push reports its start at once and hands
// the write to the operation queue; the completion comes back on the message thread, which the
// tests play by pumping, and there releases the track. Edits that were waiting are then launched
// through the store's own queue, which needs a drain of its own. File gates hold a write open so
// that a test can act while it runs. The listener and the operation queue are declared before the
// store because they must outlive it.
class MetadataStoreTest : public ::testing::Test {
 protected:
  MetadataStoreTest() : operations({0, 1, 0}, "OperationQueue") {
    auto provider = std::make_unique<test::RecordingProvider>();
    // Taken before the move, since afterwards the provider belongs to the store. The pointer is
    // therefore good only while the store lives, and tests that destroy the store fetch their
    // recording files beforehand.
    files = provider.get();
    store = std::make_unique<MetadataStore>(operations, std::move(provider));
    store->AddListener(&listener);
  }
  ~MetadataStoreTest() override {
    // The store's destructor waits for a running write, so a gate left closed, for instance by a
    // failed assertion, would hang the test here.
    for (const auto& file : opened) file->OpenGate();
    store.reset();
  }

  // A track that exists on disk, its recording file, and its Metadata from the store.
  Metadata Open(const std::string& name, bool onDisk = true) {
    const std::string path = dir / name;
    // The file on disk is what the access check looks at; the values themselves live in the
    // recording file. A test can thus have either one without the other.
    if (onDisk) corvane::test::WriteFile(path, "audio");
    opened.push_back(files->File(path));
    return store->OpenMetadata(Uri::FromFilePath(path));
  }
  std::shared_ptr<RecordingFile> FileOf(const std::string& name) { return files->File(dir / name); }

  // Passing the store drains its queue along with the operations. Tests that call PumpUntil with a
  // null store run completions but leave launched writes unstarted.
  void Pump(const std::function<bool()>& done) { PumpUntil(operations, store.get(), done); }

  // Pushes the BPM as a write that keeps running until its file's gate opens.
  std::shared_ptr<RecordingFile> PushHeldWrite(const Metadata& track, double bpm,
                                               const MetadataStoreCallerID* caller) {
    const std::shared_ptr<RecordingFile> file = files->File(track.GetUri().GetFilePath());
    // Closed before the push, or the worker could be through the write before the gate had any
    // effect.
    file->CloseGate();
    Metadata edited = track;
    edited.pendingValues.bpm = bpm;
    store->Push(edited, caller);
    // Returns only once the worker is inside the write. The shut-down tests need this, because a
    // write that has not begun is done by the destructor instead.
    file->WaitForWritesEntered(1);
    return file;
  }

  TempDir dir;
  thread::OperationQueue operations;  // outlives the store
  test::RecordingProvider* files = nullptr;
  std::vector<std::shared_ptr<RecordingFile>> opened;
  RecordingListener listener;
  std::unique_ptr<MetadataStore> store;
  const MetadataStoreCallerID a{}, b{}, c{};
};

// Takes its argument by value, so the track passed in keeps its pending values.
Metadata WithBpm(Metadata metadata, double bpm) {
  metadata.pendingValues.bpm = bpm;
  return metadata;
}

TEST_F(MetadataStoreTest, APushReportsItsStartAtOnceAndItsResultOnTheMessageThread) {
  const Metadata track = WithBpm(Open("a.flac"), 120.0);
  EXPECT_EQ(track.GetFileType(), FileType::FLAC);
  store->Push(track, &a);
  // Nothing has been pumped yet, so this report must have come from within Push.
  ASSERT_EQ(listener.Reports().size(), 1u);
  EXPECT_EQ(listener.Reports()[0].kind, Report::STARTING);
  EXPECT_EQ(listener.Reports()[0].bpm, Optional<double>(120.0));

  Pump([&] { return listener.Reports().size() == 2; });
  const Report written = listener.Reports()[1];
  EXPECT_EQ(written.kind, Report::WRITTEN);
  EXPECT_EQ(written.caller, &a);
  EXPECT_EQ(written.result, (Result{true, MetadataStore::OK}));
  EXPECT_EQ(written.bpm, Optional<double>(120.0));  // the edits as pushed
  EXPECT_EQ(written.thread, std::this_thread::get_id());
  EXPECT_EQ(FileOf("a.flac")->Stored().bpm, Optional<double>(120.0));
  // The write itself ran on a worker, although its result was reported on this thread.
  EXPECT_NE(FileOf("a.flac")->WriteThreads()[0], std::this_thread::get_id());
  EXPECT_EQ(track.pendingValues.bpm, Optional<double>(120.0));  // the caller's object is untouched
}

TEST_F(MetadataStoreTest, PushesWhileAWriteRunsWaitMergeAndAllLearnTheMergedResult) {
  const Metadata track = Open("a.flac");
  const std::shared_ptr<RecordingFile> file = PushHeldWrite(track, 120.0, &a);

  store->Push(WithBpm(track, 121.0), &b);
  Metadata titled = track;
  titled.pendingValues.title = "Merged";
  store->Push(titled, &c);
  // The five reports are the start of a's push, then for b a start and a deferred result, then the
  // same pair for c. The deferred results therefore sit at 2 and 4.
  std::vector<Report> reports = listener.Reports();
  ASSERT_EQ(reports.size(), 5u);
  for (const std::size_t i : {2u, 4u}) {
    EXPECT_EQ(reports[i].kind, Report::WRITTEN);
    EXPECT_EQ(reports[i].result, (Result{true, MetadataStore::DEFERRED}));
  }
  EXPECT_EQ(reports[2].caller, &b);
  EXPECT_EQ(reports[4].caller, &c);

  // A pull from another thread sees what the file will hold.
  Metadata pulled = track;
  // The first write is still held at its gate and the merged one has not begun, so 121.0 and the
  // title can only come from the storage. The pull must also return without waiting for the gate.
  std::thread puller([&] { EXPECT_TRUE(store->Pull(pulled, &a).success); });
  puller.join();
  EXPECT_EQ(pulled.readValues.bpm, Optional<double>(121.0));
  EXPECT_EQ(pulled.readValues.title, Optional<std::string>("Merged"));

  // The running write ends; its completion releases the track and queues the waiting write,
  // which starts only when the store's queue is drained.
  file->OpenGate();
  // The count of 1 shows that Written() leaves out the two deferred reports already received.
  PumpUntil(operations, nullptr, [&] { return listener.Written().size() == 1; });
  EXPECT_EQ(listener.Written()[0].caller, &a);
  EXPECT_EQ(file->Writes().size(), 1u);
  // Three results in all: one for the first write, and one for each of the two pushes merged into
  // the second.
  Pump([&] { return listener.Written().size() == 3; });

  const std::vector<MetadataValues> writes = file->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].bpm, Optional<double>(121.0));
  EXPECT_EQ(writes[1].title, Optional<std::string>("Merged"));
  // Two writes to one file must never overlap, even when the second is launched by the end of the
  // first.
  EXPECT_EQ(file->MostWritersAtOnce(), 1);
  // The merged write's result reaches both pushes that went into it, with the merged edits and
  // without a second start report.
  const std::vector<Report> written = listener.Written();
  EXPECT_EQ(written[1].caller, &b);
  EXPECT_EQ(written[2].caller, &c);
  for (const std::size_t i : {1u, 2u}) {
    EXPECT_EQ(written[i].result, (Result{true, MetadataStore::OK}));
    EXPECT_EQ(written[i].bpm, Optional<double>(121.0));
  }
  // One start for each push and none for the launch of the merged write.
  EXPECT_EQ(listener.Of(Report::STARTING).size(), 3u);
  EXPECT_EQ(file->Stored().bpm, Optional<double>(121.0));
}

TEST_F(MetadataStoreTest, PullResultsAndTheirReports) {
  struct Case {
    const char* name;
    bool onDisk;          // the track file
    bool serializerFile;  // the serializer's own file (a sidecar may not exist yet)
    bool readFails;
    bool canCreate;
    Result expected;
    std::vector<std::string> warnings;
  };
  const std::string failing = dir / "failing.flac";
  // Success and status are separate answers: a read that fails on an accessible file gives false
  // with OK. If the serializer's file is absent, the pull succeeds when that file could be created
  // and fails without a warning when it could not.
  const std::vector<Case> cases = {
      {"readable.flac", true, true, false, false, {true, MetadataStore::OK}, {}},
      {"missing.flac", false, true, false, false, {false, MetadataStore::MISSING}, {}},
      {"failing.flac",
       true,
       true,
       true,
       false,
       {false, MetadataStore::OK},
       {"Failed to pull metadata from file: " + failing}},
      {"sidecar-to-come.flac", true, false, false, true, {true, MetadataStore::OK}, {}},
      {"no-file.flac", true, false, false, false, {false, MetadataStore::OK}, {}},
      {"unknown.xyz", true, true, false, false, {false, MetadataStore::UNSUPPORTED}, {}},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<RecordingFile> file = FileOf(c.name);
    MetadataValues stored;
    stored.bpm = 99.0;
    file->SetStored(stored);
    file->SetExists(c.serializerFile);
    file->SetReadFails(c.readFails);
    file->SetCanCreate(c.canCreate);
    Metadata track = Open(c.name, c.onDisk);
    LogCapture log;
    EXPECT_EQ(store->Pull(track, &b), c.expected) << c.name;
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"), c.warnings) << c.name;
    // A missing or unsupported track ends the pull before the serializer is asked; in the other
    // cases it is asked exactly once.
    const bool readable = c.expected.status != MetadataStore::MISSING &&
                          c.expected.status != MetadataStore::UNSUPPORTED;
    EXPECT_EQ(file->Reads(), readable ? 1 : 0) << c.name;
    EXPECT_EQ(track.readValues.bpm.IsSet(), readable && c.serializerFile && !c.readFails) << c.name;

    // Reported through the store's queue only, at its next drain.
    EXPECT_TRUE(listener.Of(Report::READ).empty()) << c.name;
    // Draining the store's queue is enough here, as the pull did its reading on the calling
    // thread.
    store->Flush();
    const std::vector<Report> reads = listener.Of(Report::READ);
    ASSERT_EQ(reads.size(), 1u) << c.name;
    EXPECT_EQ(reads[0].result, c.expected) << c.name;
    EXPECT_EQ(reads[0].caller, &b) << c.name;
    EXPECT_EQ(reads[0].bpm, track.readValues.bpm) << c.name;
    // The next case expects to find a single read report, so this one's must go.
    listener.Clear();
  }
}

TEST_F(MetadataStoreTest, UnsupportedTracksAreNeitherReadNorWritten) {
  LogCapture log;
  const Metadata remote = store->OpenMetadata(Uri("http://example.com/a.flac"));
  EXPECT_EQ(log.Texts(google::GLOG_ERROR, "Metadata"),
            std::vector<std::string>{"Can't find a matching delegate for URI: "
                                     "http://example.com/a.flac"});
  EXPECT_FALSE(remote.HasSerializer());
  EXPECT_EQ(remote.GetFileType(), FileType::UNKNOWN);
  EXPECT_EQ(store->GetAccessStatus(remote), MetadataStore::UNSUPPORTED);

  // Two ways to be unsupported: no delegate takes the http URI, while clip.xyz has a delegate but
  // an unknown file type.
  for (Metadata track : {remote, Open("clip.xyz")}) {
    log.Clear();
    track.pendingValues.title = "x";
    store->Push(track, &a);
    EXPECT_EQ(log.Texts(google::GLOG_ERROR, "Metadata"),
              std::vector<std::string>{"Metadata is not expected to be unsupported"});
    // The refusal is reported from within Push, so no pumping is needed.
    const std::vector<Report> reports = listener.Reports();
    ASSERT_EQ(reports.size(), 1u);  // no start report
    EXPECT_EQ(reports[0].kind, Report::WRITTEN);
    EXPECT_EQ(reports[0].result, (Result{false, MetadataStore::UNSUPPORTED}));
    listener.Clear();
  }
  EXPECT_TRUE(FileOf("clip.xyz")->Writes().empty());
}

// Answers every file URI with one access code; being registered last, it is asked first.
class FixedAccessDelegate : public UriDelegate {
 public:
  // Holding a pointer lets the test change the answer between calls without registering another
  // delegate.
  explicit FixedAccessDelegate(const int* code) : code_(code) {}
  bool CanHandle(const Uri& uri) const override { return files_.CanHandle(uri); }
  OpenedTrack OpenTrack(const Uri& uri, const MetadataSerializerProvider& provider) const override {
    return files_.OpenTrack(uri, provider);
  }
  int GetAccess(const Uri&) const override { return *code_; }

 private:
  const int* code_;
  FileUriDelegate files_;
};

TEST_F(MetadataStoreTest, StatusesFollowTheDelegatesAccessAndAWriteIsAttemptedWhatever) {
  int code = 0;
  store->AddDelegate(std::make_unique<FixedAccessDelegate>(&code));
  struct Case {
    int code;
    Status status;
  };
  // 17 matches none of the named access codes and comes out as OK.
  const std::vector<Case> cases = {
      {UriAccess::READ_WRITE, MetadataStore::OK},
      {UriAccess::NOT_A_FILE, MetadataStore::MISSING},
      {UriAccess::READ_ONLY, MetadataStore::READ_ONLY},
      {UriAccess::WRITE_ONLY, MetadataStore::WRITE_ONLY},
      {UriAccess::NO_ACCESS, MetadataStore::NO_ACCESS},
      {17, MetadataStore::OK},
  };
  const std::shared_ptr<RecordingFile> file = FileOf("a.flac");
  const Metadata track = Open("a.flac");
  for (const Case& c : cases) {
    code = c.code;
    EXPECT_EQ(store->GetAccessStatus(track), c.status) << c.code;
  }

  code = UriAccess::READ_ONLY;
  store->Push(WithBpm(track, 120.0), &a);
  Pump([&] { return listener.Written().size() == 1; });
  // The two halves have different sources: success is the serializer's answer and the status comes
  // from the delegate. A read-only status therefore does not stop the write.
  EXPECT_EQ(listener.Written()[0].result, (Result{true, MetadataStore::READ_ONLY}));

  file->SetWriteFails(true);
  LogCapture log;
  store->Push(WithBpm(track, 121.0), &a);
  Pump([&] { return listener.Written().size() == 2; });
  EXPECT_EQ(listener.Written()[1].result, (Result{false, MetadataStore::READ_ONLY}));
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"),
            std::vector<std::string>{"Failed to push metadata to file: " + (dir / "a.flac")});
  // The recording file counts the failed attempt too, which proves that it was made.
  EXPECT_EQ(file->Writes().size(), 2u);
}

// Records into a log shared by several listeners; may remove itself when told.
class OrderListener : public MetadataStore::Listener {
 public:
  OrderListener(std::vector<const OrderListener*>& log, MetadataStore& store)
      : log_(log), store_(store) {}
  void WriteStarting(const Metadata&, const MetadataValues&,
                     const MetadataStoreCallerID*) override {
    log_.push_back(this);
  }
  void WriteFinished(const Metadata&, const Result&, const MetadataStoreCallerID*) override {
    log_.push_back(this);
    // This runs while the store is still going through its listeners, so the removal must not
    // upset the round in progress.
    if (removeWhenWritten) store_.RemoveListener(this);
  }
  bool removeWhenWritten = false;

 private:
  std::vector<const OrderListener*>& log_;
  MetadataStore& store_;
};

TEST_F(MetadataStoreTest, ListenersAreToldInAddressOrderAndMayLeaveWhileTold) {
  store->RemoveListener(&listener);
  std::vector<const OrderListener*> log;
  // The elements of a vector lie at rising addresses, so index order is the order in which they
  // should be told. The copies share one log, as each holds a reference to it.
  std::vector<OrderListener> listeners(3, OrderListener(log, *store));
  // Added as 2, 0, 1, so being told in order of registration would give a different log.
  store->AddListener(&listeners[2]);
  store->AddListener(&listeners[0]);
  store->AddListener(&listeners[1]);
  listeners[0].removeWhenWritten = true;
  listeners[1].removeWhenWritten = true;

  Metadata unsupported(Uri("file:///x/a.xyz"), FileType::UNKNOWN, nullptr);
  store->Push(unsupported, &a);  // reports WriteFinished only
  // Listeners 0 and 1 both removed themselves during this round, yet the ones after them were
  // still told.
  EXPECT_EQ(log, (std::vector<const OrderListener*>{&listeners[0], &listeners[1], &listeners[2]}));

  log.clear();
  store->Push(WithBpm(Open("a.flac"), 120.0), &a);
  Pump([&] { return log.size() == 2; });
  // Only listener 2 is left, and it appears twice: once for the start and once for the result.
  EXPECT_EQ(log, (std::vector<const OrderListener*>{&listeners[2], &listeners[2]}));
}

// The shut-down: the destructor waits for the running write, then writes each track once with
// its newest edits on the destroying thread; completions that come later are dropped.
TEST_F(MetadataStoreTest, DestructionLandsTheNewestEditsAfterTheRunningWrite) {
  const Metadata trackA = Open("a.flac");
  const Metadata trackB = Open("b.flac");
  // Track a's write is now inside its gate and occupies the worker until the opener thread lets it
  // go.
  const std::shared_ptr<RecordingFile> fileA = PushHeldWrite(trackA, 120.0, &a);
  const std::shared_ptr<RecordingFile> fileB = FileOf("b.flac");
  store->Push(WithBpm(trackA, 121.0), &b);  // waits for the running write
  store->Push(WithBpm(trackB, 90.0), &a);   // queued behind it on the one worker
  const std::size_t reportsBefore = listener.Reports().size();

  std::atomic<bool> destroying{false};
  // The gate needs a second thread, because this one blocks in the store's destructor until the
  // write ends. The yields give it time to get there first.
  std::thread opener([&] {
    while (!destroying.load()) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    fileA->OpenGate();
  });
  destroying.store(true);
  store.reset();
  opener.join();

  const std::vector<MetadataValues> writesA = fileA->Writes();
  ASSERT_EQ(writesA.size(), 2u);
  EXPECT_EQ(writesA[0].bpm, Optional<double>(120.0));
  EXPECT_EQ(writesA[1].bpm, Optional<double>(121.0));
  // The waiting edits were written by the destructor itself, not by the worker.
  EXPECT_EQ(fileA->WriteThreads()[1], std::this_thread::get_id());
  EXPECT_EQ(fileA->MostWritersAtOnce(), 1);
  EXPECT_EQ(fileA->Stored().bpm, Optional<double>(121.0));
  // The write that had not begun is done by the destructor instead, once.
  ASSERT_EQ(fileB->Writes().size(), 1u);
  EXPECT_EQ(fileB->WriteThreads()[0], std::this_thread::get_id());
  EXPECT_EQ(fileB->Stored().bpm, Optional<double>(90.0));

  // The store is gone, so only the operation queue is drained. The unchanged count shows that
  // neither late completions nor the destructor's own writes report anything.
  test::DrainCompletions(operations, nullptr);
  EXPECT_EQ(listener.Reports().size(), reportsBefore);
}

TEST_F(MetadataStoreTest, DestructionWritesWaitingEditsAfterTheRunningWriteEnded) {
  const Metadata track = Open("a.flac");
  const std::shared_ptr<RecordingFile> file = PushHeldWrite(track, 120.0, &a);
  store->Push(WithBpm(track, 121.0), &b);
  file->OpenGate();
  // The first write has ended, but its completion has not run: the waiting edits are not queued.
  PumpUntil(operations, nullptr, [&] { return file->Writes().size() == 1; });
  store.reset();
  // The worker did the first write. The second had no operation queued for it, so it could only
  // come from the destructor.
  ASSERT_EQ(file->Writes().size(), 2u);
  EXPECT_EQ(file->Stored().bpm, Optional<double>(121.0));
  // The first write's completion runs only now and has to cope with the store being gone.
  test::DrainCompletions(operations, nullptr);
}

// Pulls on several threads at once with pushes and drains on the message thread, for the
// ThreadSanitizer.
TEST_F(MetadataStoreTest, PullsFromManyThreadsWhilePushing) {
  const std::shared_ptr<RecordingFile> file = FileOf("a.flac");
  const Metadata track = Open("a.flac");
  constexpr int kPullers = 4;
  constexpr int kPullsEach = 100;
  constexpr int kPushes = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> pullers;
  for (int p = 0; p < kPullers; ++p) {
    pullers.emplace_back([&] {
      for (int i = 0; i < kPullsEach; ++i) {
        // Each pull works on a Metadata of its own, so the threads share just the store and the
        // recording file.
        Metadata pulled = store->OpenMetadata(track.GetUri());
        const Result result = store->Pull(pulled, &c);
        const double bpm = pulled.readValues.bpm.Value();
        // The pushes carry 100 to 139, so a BPM outside that range is a failure. An unset one is
        // fine, since a pull may come before the first push.
        if (!result.success ||
            (pulled.readValues.bpm.IsSet() && (bpm < 100 || bpm >= 100 + kPushes)))
          ++failures;
      }
    });
  }
  for (int i = 0; i < kPushes; ++i) {
    store->Push(WithBpm(track, 100.0 + i), &a);
    // Both drains are needed: the first runs the completions that release the track, the second
    // starts the writes they launched.
    operations.Flush();
    store->Flush();
  }
  for (std::thread& puller : pullers) puller.join();
  // The pullers have joined, so the number of read reports is fixed at 4 times 100. The last write
  // report must carry 139, the newest value, however many pushes were merged on the way.
  Pump([&] {
    const std::vector<Report> written = listener.Written();
    return !written.empty() && written.back().bpm == Optional<double>(100.0 + kPushes - 1) &&
           listener.Of(Report::READ).size() == kPullers * kPullsEach;
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(file->MostWritersAtOnce(), 1);
  EXPECT_EQ(file->Stored().bpm, Optional<double>(100.0 + kPushes - 1));
  // Pulls ran on other threads, but their reports pass through the store's queue and so arrive on
  // this one.
  for (const Report& report : listener.Reports())
    EXPECT_EQ(report.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane::metadata
