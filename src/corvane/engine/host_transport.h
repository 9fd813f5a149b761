#pragma once
// The host's tempo, play state and playhead as the plug-in follows them. Once per block the shell
// hands the audio half the host's play head: changes go at once to the audio-thread listeners
// (the source songs that sync to the host or stop with it) and, through "HostTransport.Main", to
// the model's "host" group, which moves only at the 40 ms timer ticks. The listener list is shared
// by both threads under a spin flag that the audio thread tries once per block and never waits
// for; a listener added meanwhile is introduced to the current state in a later block.

#include <atomic>
#include <cstdint>
#include <vector>

#include "corvane/core/noncopyable.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_connection.h"
#include "corvane/engine/pending_reports.h"
#include "corvane/engine/thread_segment.h"
#include "corvane/thread/spin_lock.h"

namespace juce {
class AudioPlayHead;
}

namespace corvane::quillfin::model {
class Host;
}

namespace corvane::quillfin::engine {

class HostTransport : private corvane::noncopyable {
 public:
  class Main;

  class Audio : public ThreadSegment {
   public:
    // An audio-thread listener: called inside the block's transport update (before the audio
    // flag is taken), so it should only record what it hears.
    class Listener {
     public:
      virtual void OnTempoChanged(double bpm) = 0;
      virtual void OnPositionChanged(std::int64_t /*samples*/) {}
      virtual void OnPlayStateChanged(bool playing) = 0;
      virtual ~Listener() = default;
    };

    explicit Audio(HostTransport& owner);

    // Reads tempo, play state and position, tells the listeners what changed and queues the
    // model's tempo and play state. Skipped for this block while the message thread holds the
    // listener list. Allocates nothing.
    void Update(const juce::AudioPlayHead& playHead);
    // Introduces the current tempo, play state and position to a new listener; put off to a
    // later block while the message thread holds the listener list.
    void OnListenerAdded(Listener* listener);
    // After Update: runs the introductions that were put off again.
    void RetryPendingListeners();

    bool IsPlaying() const { return lastPlaying_; }
    double GetBpm() const { return lastBpm_; }
    std::int64_t GetTimeInSamples() const { return lastTimeInSamples_; }
    std::size_t GetPendingCount() const { return pendingListeners_.size(); }

   private:
    HostTransport* owner_;
    bool lastPlaying_ = false;
    double lastBpm_ = 0.0;
    std::int64_t lastTimeInSamples_ = 0;
    std::vector<Listener*> pendingListeners_;
    // The entries of one retry, while they are tried again.
    std::vector<Listener*> retrying_;
    // The model's tempo and play state: the latest of each, never lost to a full queue.
    PendingReportTable reports_;
    PendingReport<Main, double>* hostBpm_;
    PendingReport<Main, bool>* hostPlayState_;
  };

  class Main : public ThreadSegment, public data::DataConnection {
   public:
    Main(HostTransport& owner, model::Host& host);

    // Queued by the audio half.
    void SetHostBpm(double bpm);
    void SetHostPlayState(bool playing);

    // The timer's part: runs "HostTransport.Main", then copies the host's playhead into
    // "HostPlayheadPosition" when it moved.
    void OnTimer();

    // The identity of every write to the "host" group.
    const data::CallerID& GetCallerId() const { return callerId_; }

   private:
    HostTransport* owner_;
    model::Host* host_;
    data::CallerID callerId_;
  };

  // Holds the listener list on the message thread, spinning while the audio thread has it; while
  // it is held, blocks skip their transport update.
  class ListenerLock : private corvane::noncopyable {
   public:
    explicit ListenerLock(HostTransport& transport) : lock_(transport.listenerFlag_) {}

   private:
    thread::ScopedSpinLock lock_;
  };

  explicit HostTransport(model::Host& host);
  ~HostTransport();

  // Message thread. A listener is registered once; each registration is introduced to the current
  // state in a later block. A removed listener is never called again once RemoveListener returns.
  void AddListener(Audio::Listener* listener);
  void RemoveListener(Audio::Listener* listener);

  // The shell's step of every block that has a play head: "HostTransport.Audio", the update, then
  // the introductions put off again.
  void ProcessBlock(const juce::AudioPlayHead& playHead);

  // The host's playhead in seconds as the last block read it (while playing and in the block the
  // host stopped in).
  double GetPlayheadSeconds() const { return playheadSeconds_.load(); }
  std::size_t GetListenerCount() const;

  Audio& GetAudio() { return audio_; }
  Main& GetMain() { return main_; }

 private:
  std::vector<Audio::Listener*> listeners_;
  thread::SpinFlag listenerFlag_{0};
  // Main before Audio: the audio half's reports are bound to it.
  Main main_;
  Audio audio_;
  std::atomic<double> playheadSeconds_{0.0};
};

}  // namespace corvane::quillfin::engine
