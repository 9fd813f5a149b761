#pragma once
// Stores every usage hit and, on a thread of its own, posts the stored hits to the collection
// service, one HTTP POST per hit, deleting each one the service accepted. Posting follows the
// user's consent (nothing is posted in dry-run mode) and, among the instances of one process that
// share the store file, only the one holding the process's dispatch claim posts.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "corvane/network/analytics/data_store.h"
#include "corvane/network/http/curl_transport.h"
#include "corvane/network/http/http_client.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::analytics {

class HitStore {
 public:
  virtual bool StoreHit(const Hit& hit) = 0;
  virtual ~HitStore() = default;
};

class Dispatcher : public HitStore {
 public:
  // Milliseconds since 1970-01-01 UTC.
  using WallClock = std::function<std::uint64_t()>;
  static std::uint64_t SystemMilliseconds();

  static constexpr std::uint64_t kMaxQueueTimeMs = 14400000;  // four hours
  static constexpr std::int32_t kHitsPerDispatch = 1000;

  // store is not owned. An empty host posts nothing (hits are still stored). Starts the thread;
  // throws std::system_error when it cannot.
  Dispatcher(DataStore* store, double periodSeconds, std::string host,
             WallClock clock = &SystemMilliseconds);
  // Stops the thread: a post in progress is aborted at its transfer's next progress report.
  ~Dispatcher() override;

  // The message thread. In dry-run mode the hit is dropped and true returned.
  bool StoreHit(const Hit& hit) override;
  // The dispatcher's thread: posts up to 1000 stored hits not yet fetched by this dispatcher.
  virtual void Dispatch();

  void SetPeriodicDispatch(bool on) { periodicDispatch_ = on; }
  void SetDryRun(bool on) { dryRun_ = on; }

  const std::string& GetUserAgent() const { return userAgent_; }
  // The transport the posts go through (its host overrides reach a local collector).
  network::Transport& GetTransport() { return *client_->GetTransport(); }
  // How often the thread has woken from its one-second sleep.
  std::uint64_t GetWakeUpCount() const { return wakeUps_.load(); }

 private:
  void ThreadMain();
  bool HoldsDispatchClaim();
  std::string MakeBody(const Hit& hit);

  std::atomic<bool> running_{true};
  std::atomic<bool> periodicDispatch_{false};
  HitPosition lastDispatched_{0, 0};
  std::atomic<bool> dryRun_{false};
  double period_;
  double elapsed_ = 0.0;
  DataStore* store_;
  WallClock clock_;
  std::unique_ptr<thread::OperationQueue> queue_;
  network::CurlTransport* transport_ = nullptr;  // owned by client_
  std::unique_ptr<network::HttpClient> client_;
  std::string host_;
  std::string port_ = "80";
  std::string userAgent_;
  std::string path_ = "/collect";
  std::unique_ptr<network::StreamHandle> stream_;
  std::minstd_rand random_;
  bool holdsClaim_ = false;
  std::atomic<std::uint64_t> wakeUps_{0};
  std::mutex sleepMutex_;
  std::condition_variable sleepWake_;
  std::thread thread_;
};

}  // namespace corvane::analytics
