#include "corvane/engine/plugin_parameter.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "corvane/log/log.h"

namespace corvane::quillfin {
namespace {

constexpr char kMainQueueName[] = "PluginParameterAdapter.Main";
constexpr char kAudioQueueName[] = "PluginParameterAdapter.Audio";

// A change's (new, old) as one word. The new value is always finite, so no change packs into the
// empty word (every bit set, a NaN in either half).
std::uint64_t Pack(float newValue, float oldValue) {
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  std::memcpy(&high, &newValue, sizeof high);
  std::memcpy(&low, &oldValue, sizeof low);
  return (std::uint64_t{high} << 32) | low;
}

float NewValueOf(std::uint64_t change) {
  const auto bits = static_cast<std::uint32_t>(change >> 32);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float OldValueOf(std::uint64_t change) {
  const auto bits = static_cast<std::uint32_t>(change);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void HostParameter::ReportChange(const std::string& id, float value) {
  if (PluginParameter* listener = listener_.load()) listener->parameterChanged(id, value);
}

ParameterChangeQueues::ParameterChangeQueues()
    : main_(kMainQueueName, kSlots), audio_(kAudioQueueName, kSlots) {}

void ParameterChangeQueues::Submit(PluginParameter& parameter) {
  if (!parameter.waiting_.exchange(true)) {
    PluginParameter* head = waiting_.load();
    do {
      parameter.nextWaiting_ = head;
    } while (!waiting_.compare_exchange_weak(head, &parameter));
  }
  // Whoever holds the flag looks at the list again after letting go, so a parameter listed while
  // it was held is queued by the holder or by this thread.
  while (thread::TryAcquire(busy_)) {
    QueueWaitingParameters();
    thread::ReleaseSpinFlag(busy_);
    if (waiting_.load() == nullptr) return;
  }
}

void ParameterChangeQueues::QueueWaitingParameters() {
  while (PluginParameter* newest = waiting_.exchange(nullptr)) {
    // Oldest first. The links stay the holder's until each parameter's mark is cleared.
    PluginParameter* oldest = nullptr;
    while (newest != nullptr) {
      PluginParameter* next = newest->nextWaiting_;
      newest->nextWaiting_ = oldest;
      oldest = newest;
      newest = next;
    }
    while (oldest != nullptr) {
      PluginParameter* parameter = oldest;
      oldest = parameter->nextWaiting_;
      // Cleared before the latest value is read: a later report lists the parameter again.
      parameter->waiting_.store(false);
      parameter->QueueLatest(main_, audio_);
    }
  }
}

PluginParameter::PluginParameter(std::string id, HostParameter& host, ParameterRange range,
                                 ParameterChangeQueues& queues)
    : id_(std::move(id)),
      host_(host),
      range_(std::move(range)),
      queues_(queues),
      latest_(range_.ValueAt(host.GetNormalisedValue())),
      last_(latest_.load()) {}

PluginParameter::~PluginParameter() = default;

float PluginParameter::GetValue() const { return range_.ValueAt(host_.GetNormalisedValue()); }

void PluginParameter::SetValue(float value) {
  const float position = range_.PositionOf(value);
  if (position == host_.GetNormalisedValue()) return;
  echoThread_.store(std::this_thread::get_id());
  echoMark_.store(true);
  host_.SetNormalisedValueNotifyingHost(position);
  echoMark_.store(false);
}

void PluginParameter::AddCallback(HandleList& handles, Callback callback, CallbackThread thread) {
  handles.push_back(ListOf(thread).Add(std::move(callback)));
}

void PluginParameter::parameterChanged(const std::string& id, float newValue) {
  if (id != id_ || !std::isfinite(newValue)) return;
  if (echoMark_.load() && echoThread_.load() == std::this_thread::get_id()) {
    // The echo of SetValue: the host now holds the model's value, and the next host change is
    // measured from it.
    latest_.store(newValue);
    last_.store(newValue);
    return;
  }
  latest_.store(newValue);
  queues_.Submit(*this);
}

void PluginParameter::QueueLatest(thread::CommandQueue& main, thread::CommandQueue& audio) {
  const float value = latest_.load();
  const float old = last_.load();
  if (value == old) return;
  last_.store(value);
  if (audioCallbacks_.Size() > 0) Offer(audio, CallbackThread::Audio, value, old);
  if (mainCallbacks_.Size() > 0) Offer(main, CallbackThread::Main, value, old);
}

void PluginParameter::Offer(thread::CommandQueue& queue, CallbackThread thread, float newValue,
                            float oldValue) {
  std::atomic<std::uint64_t>& waiting = waitingChanges_[static_cast<int>(thread)];
  std::uint64_t current = waiting.load();
  for (;;) {
    if (current == kNoWaitingChange) {
      if (!waiting.compare_exchange_weak(current, Pack(newValue, oldValue))) continue;
      // The drain takes the word only through this entry, so nothing else of this parameter is
      // in the queue now: with one entry per parameter the ring never fills, and this never grows
      // it.
      while (!queue.Push(thread::kNoLifetimeToken, &PluginParameter::DeliverWaitingChange, this,
                         thread)) {
      }
      return;
    }
    // Still waiting: the entry delivers the newest value from the old one it was queued with.
    if (waiting.compare_exchange_weak(current, Pack(newValue, OldValueOf(current)))) return;
  }
}

void PluginParameter::DeliverWaitingChange(CallbackThread thread) {
  const std::uint64_t change = waitingChanges_[static_cast<int>(thread)].exchange(kNoWaitingChange);
  if (change == kNoWaitingChange) return;
  InvokeCallbacks(NewValueOf(change), OldValueOf(change), thread);
}

void PluginParameter::InvokeCallbacks(float newValue, float oldValue, CallbackThread thread) {
  ListOf(thread).Invoke(newValue, oldValue);
}

std::uint32_t PluginParameter::GetCallbackCount(CallbackThread thread) const {
  return thread == CallbackThread::Audio ? audioCallbacks_.Size() : mainCallbacks_.Size();
}

PluginParameterAdapter::PluginParameterAdapter(PluginParameterDefinitions definitions,
                                               HostParameterFactory& factory)
    : definitions_(std::move(definitions)) {
  hosts_.reserve(definitions_.size());
  for (const PluginParameterDefinition& definition : definitions_)
    hosts_.push_back(factory.CreateHostParameter(definition));
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    const PluginParameterDefinition& definition = definitions_[i];
    if (hosts_[i] == nullptr || parameters_.count(definition.id) != 0) continue;
    auto parameter =
        std::make_unique<PluginParameter>(definition.id, *hosts_[i], definition.range, queues_);
    hosts_[i]->SetListener(parameter.get());
    parameters_.emplace(definition.id, std::move(parameter));
  }
}

PluginParameterAdapter::~PluginParameterAdapter() {
  // The framework stops reporting before the bridges go; queued changes are dropped unrun.
  for (const std::unique_ptr<HostParameter>& host : hosts_) {
    if (host != nullptr) host->SetListener(nullptr);
  }
  hosts_.clear();
}

PluginParameter* PluginParameterAdapter::GetParameter(const std::string& id) const {
  const auto it = parameters_.find(id);
  if (it != parameters_.end()) return it->second.get();
  CORVANE_LOG(ERROR, log::Plugin) << "Parameter not found: " << id;
  return nullptr;
}

}  // namespace corvane::quillfin
