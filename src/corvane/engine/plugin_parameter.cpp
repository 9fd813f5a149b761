#include "corvane/engine/plugin_parameter.h"

#include <cmath>
#include <utility>

#include "corvane/log/log.h"

namespace corvane::quillfin {
namespace {

constexpr char kMainQueueName[] = "PluginParameterAdapter.Main";
constexpr char kAudioQueueName[] = "PluginParameterAdapter.Audio";

// Queues a change, retrying until the queue takes it (a full queue grows).
void PushChange(thread::CommandQueue& queue, PluginParameter* parameter, float newValue,
                float oldValue, PluginParameter::CallbackThread thread) {
  while (!queue.Push(thread::kNoLifetimeToken, &PluginParameter::InvokeCallbacks, parameter,
                     newValue, oldValue, thread)) {
  }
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
  if (audioCallbacks_.Size() > 0) PushChange(audio, this, value, old, CallbackThread::Audio);
  if (mainCallbacks_.Size() > 0) PushChange(main, this, value, old, CallbackThread::Main);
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
