/*
 * A background thread counts seconds and, once per period, reads the next batch of hits from the
 * store and posts them over HTTP; a completion listener deletes the accepted ones. StoreHit only
 * writes to the store, which is what links the reporting side to the thread. The fetch position
 * moves on with what was read, not with what was accepted, so a refused hit stays stored but this
 * dispatcher does not fetch it again; a new one starts from the beginning.
 */
#include "corvane/network/analytics/dispatcher.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "corvane/core/system_version.h"
#include "corvane/core/text.h"

namespace corvane::analytics {
namespace {

// Instances of one process share the store file: only the holder of this claim posts, so no hit
// goes out once per instance.
std::atomic<bool> dispatchClaimed{false};

std::string MakeUserAgent() {
  int major = 0;
  int minor = 0;
  GetSystemVersion(major, minor);
  return "GAI++/1.0 (U; Windows NT " + std::to_string(major) + "." + std::to_string(minor) +
         "; Win64; x64)";
}

}  // namespace

std::uint64_t Dispatcher::SystemMilliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Dispatcher::Dispatcher(DataStore* store, double periodSeconds, std::string host, WallClock clock)
    : period_(std::floor(periodSeconds)),
      store_(store),
      clock_(std::move(clock)),
      host_(std::move(host)),
      userAgent_(MakeUserAgent()),
      random_(std::random_device{}()) {
  queue_ = std::make_unique<thread::OperationQueue>(thread::OperationQueue::Settings{0, 1, 0},
                                                    "OperationQueue");
  auto transport = std::make_unique<network::CurlTransport>(queue_.get());
  transport_ = transport.get();
  client_ = std::make_unique<network::HttpClient>(std::move(transport));
  // Started last, because ThreadMain may use the client and the store at once.
  thread_ = std::thread(&Dispatcher::ThreadMain, this);
}

// The empty lock on sleepMutex_ makes sure the thread has either seen running_ false or is already
// waiting; otherwise the notification could fall between its check and its wait. The join comes
// before the resets because the thread uses those objects, and the claim is released only once
// posting has ended.
Dispatcher::~Dispatcher() {
  running_ = false;
  transport_->AbortTransfers();
  { std::lock_guard<std::mutex> lock(sleepMutex_); }
  sleepWake_.notify_all();
  thread_.join();
  stream_.reset();
  client_.reset();
  queue_.reset();
  if (holdsClaim_) dispatchClaimed = false;
}

bool Dispatcher::StoreHit(const Hit& hit) {
  if (dryRun_) return true;
  if (!store_->IsOpen()) store_->Open();
  return store_->PutHit(hit);
}

// A dispatcher that finds the claim taken tries again at its next Dispatch, so it takes over after
// the holder is destroyed.
bool Dispatcher::HoldsDispatchClaim() {
  if (!holdsClaim_) {
    bool expected = false;
    holdsClaim_ = dispatchClaimed.compare_exchange_strong(expected, true);
  }
  return holdsClaim_;
}

void Dispatcher::ThreadMain() {
  while (running_) {
    // With a period of 2, elapsed_ goes 0, 1, 2 over two sleeps and then a dispatch follows. Time
    // spent inside Dispatch is not counted.
    if (periodicDispatch_ && elapsed_ >= period_) {
      elapsed_ = 0.0;
      Dispatch();
    }
    {
      std::unique_lock<std::mutex> lock(sleepMutex_);
      sleepWake_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                            [this] { return !running_; });
    }
    ++wakeUps_;
    if (periodicDispatch_) elapsed_ += 1.0;
  }
}

std::string Dispatcher::MakeBody(const Hit& hit) {
  const std::uint64_t now = clock_();
  // A hit stamped 20000 and posted at 65000 gets qt=45000; one that waited five hours is capped at
  // 14400000.
  const std::uint64_t queueTime = std::min<std::uint64_t>(now - hit.timestamp, kMaxQueueTimeMs);
  std::uniform_int_distribution<int> z(0, 32767);
  return hit.url + "&qt=" + std::to_string(queueTime) + "&z=" + std::to_string(z(random_));
}

void Dispatcher::Dispatch() {
  // Consent first: in dry-run mode stored hits wait. An empty collection host posts nothing.
  if (dryRun_ || host_.empty() || !HoldsDispatchClaim()) return;
  const std::vector<Hit> hits = store_->FetchHitsAfter(lastDispatched_, kHitsPerDispatch);
  if (!hits.empty()) lastDispatched_ = HitPosition{hits.back().timestamp, hits.back().id};
  // The URI gets the lower-case host, while the Host header keeps the spelling given.
  std::string host = host_;
  ToLower(host);
  for (const Hit& hit : hits) {
    if (!running_) break;
    network::HeaderMap headers = {
        {"Host", host_},
        {"User-Agent", userAgent_},
        {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};
    const network::Request request(Uri("http", host, port_, path_), std::move(headers),
                                   MakeBody(hit));
    stream_.reset();  // cancels the previous post's stream
    stream_ = std::make_unique<network::StreamHandle>(request, client_->GetProxy(),
                                                      client_->GetTransport());
    // Copied by value so that the listener does not depend on the loop's hit.
    const std::int64_t id = hit.id;
    stream_->AddCompletionListener([this, id](network::Response& response) {
      if (response.status >= 100 && response.status <= 399) store_->DeleteHit(id);
    });
    stream_->Start();
  }
}

}  // namespace corvane::analytics
