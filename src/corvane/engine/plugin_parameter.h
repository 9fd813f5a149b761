#pragma once
// The bridge between the host-automatable parameters and the rest of the system, both ways.
//
// Host to system: when the host changes a parameter, its (new value, old value) pair is queued for
// the callbacks registered for the audio thread ("PluginParameterAdapter.Audio", run by block
// processing) and for the message thread ("PluginParameterAdapter.Main", run by the 40 ms timer).
// System to host: SetValue sets the host's parameter and tells the host, and the notification that
// comes straight back on the same thread (the echo) queues nothing.
//
// A host change may come on any thread (the host's automation thread, the audio thread, the
// message thread). Each parameter keeps the latest value it was told in an atomic slot; whichever
// thread holds the adapter's busy flag queues the latest values of every parameter that has one
// waiting, and looks again before it lets go, so a change that meets a held flag is never lost and
// the queues keep one producer at a time.
//
// A parameter waits in each queue at most once: a change that finds it still waiting there (queued,
// not yet drained) only replaces the value the waiting entry delivers, which keeps the old value of
// the first change it stands for. So a single change arrives as its own (new, old) on both threads,
// a burst between two drains as one change from the value the thread heard last to the final one,
// and the queues (1024 slots, one entry per parameter at most) never fill or grow: the host's
// thread, the audio thread included, never waits, locks or allocates there.
//
// The framework side of a parameter is a HostParameter: the shell implements it over the plug-in
// framework's parameters; tests script it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/core/noncopyable.h"
#include "corvane/data/callback_handle_base.h"
#include "corvane/engine/plugin_parameter_definition.h"
#include "corvane/engine/published_callback_list.h"
#include "corvane/thread/command_queue.h"
#include "corvane/thread/spin_lock.h"

namespace corvane::quillfin {

class PluginParameter;

// The host's side of one parameter, as the plug-in framework holds it.
class HostParameter : private corvane::noncopyable {
 public:
  virtual ~HostParameter() = default;

  // The value as the host sees it, a 0..1 position.
  virtual float GetNormalisedValue() const = 0;
  // Sets the 0..1 position and tells the host and the framework's listeners, which report the
  // change back through ReportChange on the calling thread before this returns.
  virtual void SetNormalisedValueNotifyingHost(float position) = 0;
  // Asks the host to read every parameter's name, range and texts again.
  virtual void RefreshHostDisplay() {}

  // The bridge that hears this parameter's changes; set once by the adapter.
  void SetListener(PluginParameter* listener) { listener_.store(listener); }

 protected:
  // For the implementation's change notification (any thread): the parameter of that id now
  // holds the value, in its own units.
  void ReportChange(const std::string& id, float value);

 private:
  std::atomic<PluginParameter*> listener_{nullptr};
};

// Makes the host's side of each parameter when the adapter is built.
class HostParameterFactory {
 public:
  virtual ~HostParameterFactory() = default;
  virtual std::unique_ptr<HostParameter> CreateHostParameter(
      const PluginParameterDefinition& definition) = 0;
};

// The two queues and the one-producer-at-a-time rule that every parameter of an adapter shares.
class ParameterChangeQueues : private corvane::noncopyable {
 public:
  static constexpr std::uint64_t kSlots = 1024;

  ParameterChangeQueues();

  thread::CommandQueue& GetMainQueue() { return main_; }
  thread::CommandQueue& GetAudioQueue() { return audio_; }

  // Any thread: the parameter has a latest value to queue. It is queued by this call or, when
  // another thread holds the busy flag, by that thread before it lets go.
  void Submit(PluginParameter& parameter);

 private:
  void QueueWaitingParameters();

  // Declared in construction order: ".Main" first; ".Audio" is destroyed first.
  thread::CommandQueue main_;
  thread::CommandQueue audio_;
  thread::SpinFlag busy_{0};
  // The parameters with a latest value waiting, newest first (linked through the parameters).
  std::atomic<PluginParameter*> waiting_{nullptr};
};

class PluginParameter : private corvane::noncopyable {
 public:
  enum class CallbackThread : std::int32_t { Main = 0, Audio = 1 };
  using Callback = std::function<void(float newValue, float oldValue)>;
  using HandleList = std::vector<std::unique_ptr<data::CallbackHandleBase>>;

  // The last value starts as the host parameter's current value in the range's units.
  PluginParameter(std::string id, HostParameter& host, ParameterRange range,
                  ParameterChangeQueues& queues);
  ~PluginParameter();

  const std::string& GetId() const { return id_; }
  const ParameterRange& GetRange() const { return range_; }
  HostParameter& GetHostParameter() { return host_; }
  // The host's current value in the range's units.
  float GetValue() const;

  // Sets the host parameter to a value in the range's units and tells the host; nothing when it
  // already holds it. The change comes back as an echo on this thread and runs no callback.
  void SetValue(float value);

  // Message thread: registers a callback of (new, old) for the thread and appends its handle to
  // the caller's list; destroying the handle ends the registration (on the message thread).
  void AddCallback(HandleList& handles, Callback callback, CallbackThread thread);

  // The framework's change notification, on any thread: queues (new, old) for the registered
  // callbacks when the value differs from the last one. Another id is ignored.
  void parameterChanged(const std::string& id, float newValue);

  // On the thread that drains the queue: runs that thread's callbacks with (new, old).
  void InvokeCallbacks(float newValue, float oldValue, CallbackThread thread);
  // Run from the thread's queue: takes the change waiting there and runs its callbacks with it.
  void DeliverWaitingChange(CallbackThread thread);

  // Asks the host to read every parameter's texts and ranges again (a range that follows the
  // model changed).
  void RequestHostDisplayRefresh() { host_.RefreshHostDisplay(); }

  // The number of callbacks registered for a thread.
  std::uint32_t GetCallbackCount(CallbackThread thread) const;

 private:
  friend class ParameterChangeQueues;
  using CallbackList = engine::PublishedCallbackList<float, float>;

  CallbackList& ListOf(CallbackThread thread) {
    return thread == CallbackThread::Audio ? audioCallbacks_ : mainCallbacks_;
  }
  // The busy holder only: queues the latest value when it differs from the last one.
  void QueueLatest(thread::CommandQueue& main, thread::CommandQueue& audio);
  // The busy holder only: the change (new, old) for one thread's queue, queued unless a change of
  // this parameter still waits there, which then delivers the new value from its own old one.
  void Offer(thread::CommandQueue& queue, CallbackThread thread, float newValue, float oldValue);

  const std::string id_;
  HostParameter& host_;
  const ParameterRange range_;
  ParameterChangeQueues& queues_;
  // The latest value the host reported, and the last one queued (or echoed).
  std::atomic<float> latest_;
  std::atomic<float> last_;
  // Set while the parameter waits in the queues' list; the link of that list.
  std::atomic<bool> waiting_{false};
  PluginParameter* nextWaiting_ = nullptr;
  // Set by SetValue for the length of its call to the host, on the echo thread.
  std::atomic<bool> echoMark_{false};
  std::atomic<std::thread::id> echoThread_{};
  CallbackList mainCallbacks_;
  CallbackList audioCallbacks_;
  // Per thread (indexed by CallbackThread): the change waiting in that queue, its new and old
  // values' bits packed into one word, or kNoWaitingChange. Written by the busy holder, taken by
  // the queue's drain.
  static constexpr std::uint64_t kNoWaitingChange = ~std::uint64_t{0};
  std::atomic<std::uint64_t> waitingChanges_[2] = {kNoWaitingChange, kNoWaitingChange};
};

// The host-automatable parameters of one instance, by id.
class PluginParameterAdapter : private corvane::noncopyable {
 public:
  // Creates a host parameter for every definition, in order, and one bridge per id (when an id
  // repeats, the first definition's stays).
  PluginParameterAdapter(PluginParameterDefinitions definitions, HostParameterFactory& factory);
  virtual ~PluginParameterAdapter();

  // The parameter of exactly that id; none, after an ERROR line on "Plugin", for an unknown one.
  PluginParameter* GetParameter(const std::string& id) const;

  // For block processing (".Audio", holding the audio flag) and the timer (".Main") to drain.
  thread::CommandQueue& GetMainQueue() { return queues_.GetMainQueue(); }
  thread::CommandQueue& GetAudioQueue() { return queues_.GetAudioQueue(); }

  const PluginParameterDefinitions& GetDefinitions() const { return definitions_; }
  // The host side of each definition, in the definitions' order.
  const std::vector<std::unique_ptr<HostParameter>>& GetHostParameters() const { return hosts_; }

 private:
  PluginParameterDefinitions definitions_;
  std::vector<std::unique_ptr<HostParameter>> hosts_;
  ParameterChangeQueues queues_;
  std::map<std::string, std::unique_ptr<PluginParameter>, std::less<>> parameters_;
};

}  // namespace corvane::quillfin
