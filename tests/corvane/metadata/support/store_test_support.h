#pragma once
// What the store tests share: a listener that records every report with the thread it came on,
// and the deterministic pump of the message thread: the test itself drains the store's queue and
// the operation queue's completions, and nothing runs on the message thread in between.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/metadata/store/metadata_store.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::metadata::test {

using Result = MetadataStore::MetadataOperationResult;

struct Report {
  enum Kind { STARTING, WRITTEN, READ } kind;
  const MetadataStoreCallerID* caller;
  Result result;
  Optional<double> bpm;  // the edits' BPM (write reports) or the read one (read reports)
  std::thread::id thread;
};

class RecordingListener : public MetadataStore::Listener {
 public:
  void WriteStarting(const Metadata&, const MetadataValues& edits,
                     const MetadataStoreCallerID* caller) override {
    Add({Report::STARTING, caller, {}, edits.bpm, std::this_thread::get_id()});
  }
  void WriteFinished(const Metadata& metadata, const Result& result,
                     const MetadataStoreCallerID* caller) override {
    Add({Report::WRITTEN, caller, result, metadata.pendingValues.bpm, std::this_thread::get_id()});
  }
  void ReadFinished(const Metadata& metadata, const Result& result,
                    const MetadataStoreCallerID* caller) override {
    Add({Report::READ, caller, result, metadata.readValues.bpm, std::this_thread::get_id()});
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }
  std::vector<Report> Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<Report> Of(Report::Kind kind) const {
    std::vector<Report> found;
    for (const Report& report : Reports())
      if (report.kind == kind) found.push_back(report);
    return found;
  }
  // Write results other than DEFERRED.
  std::vector<Report> Written() const {
    std::vector<Report> found;
    for (const Report& report : Of(Report::WRITTEN))
      if (report.result.status != MetadataStore::DEFERRED) found.push_back(report);
    return found;
  }

 private:
  void Add(const Report& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(report);
  }

  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// Waits on the calling thread until done holds. The limit only turns a hang into a failure; no
// result depends on timing.
inline void WaitUntil(const std::function<bool()>& done, const std::function<void()>& step = {}) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (step) step();
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the awaited state did not come";
      return;
    }
    std::this_thread::yield();
  }
}

// Drains both queues on the calling thread until done holds.
inline void PumpUntil(thread::OperationQueue& operations, MetadataStore* store,
                      const std::function<bool()>& done) {
  WaitUntil(done, [&] {
    operations.Flush();
    if (store != nullptr) store->Flush();
  });
}

// Runs one more operation through the queue and pumps until its completion: every completion that
// was sent before it has run by then (one worker, completions in the order sent).
inline void DrainCompletions(thread::OperationQueue& operations, MetadataStore* store) {
  bool done = false;
  operations.AddOperation([](thread::Operation&) {}, [&done](thread::Operation&) { done = true; });
  PumpUntil(operations, store, [&] { return done; });
}

}  // namespace corvane::metadata::test
