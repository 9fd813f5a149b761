#pragma once
// Threads that make time-stretch hops ahead for voices, so that the audio thread only hands a
// hop's inputs over and takes the finished hop back. Each time-stretch source owns one HopJob: the
// audio thread fills it and posts it without locking, waiting or allocating; a worker makes the
// hop exactly as the audio thread would (the same code on the same inputs, in the audio thread's
// floating-point modes) and marks it done. The audio thread never waits for a worker: a hop not
// done in time is dropped and made on the audio thread itself, so the output never depends on
// timing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <semaphore.h>

#include "corvane/audio/audio_buffer.h"
#include "corvane/core/noncopyable.h"

namespace corvane::audio {

class AudioCacheSample;

class StretchStart;
class StretchStartSlot;

// A vocoder's state between two hops (the bin-to-peak maps, the rotations, the tails of both
// channels and the first-hop flag), as PhaseVocoder exports and imports it.
struct HopState {
  std::vector<std::int32_t> currentMap;
  std::vector<std::int32_t> previousMap;
  std::vector<float> rotation;
  std::vector<float> tails;
  bool firstHop = false;
};

// Where a hop's input state is read from: a HopState, or a start made ahead.
struct HopStateView {
  const std::int32_t* currentMap = nullptr;
  const std::int32_t* previousMap = nullptr;
  const float* rotation = nullptr;
  const float* tails = nullptr;
  bool firstHop = false;

  static HopStateView Of(const HopState& state) {
    return {state.currentMap.data(), state.previousMap.data(), state.rotation.data(),
            state.tails.data(), state.firstHop};
  }
};

// One hop to be made: the window before it and the vocoder's state before it (both only read, so
// that the audio thread may read them too while a worker holds the job), and the hop's arguments;
// once done, the window moved on with the new frames read from the sample, the hop's output
// frames, the vocoder's state after it (in states[outputState]) and the read positions after the
// new frames. Nothing is copied into or out of a job on the audio thread: a source hands its
// window over by trading buffers with `source`, and takes the made window, output and state back
// the same way. A job whose input is a start made ahead holds a pin on it, let go of with the
// sample.
struct HopJob : corvane::noncopyable {
  enum State : int {
    IDLE,       // the audio thread may fill and post it; it holds no sample
    POSTED,     // waiting for a worker
    WORKING,    // a worker makes it
    DONE,       // made: the audio thread takes it (or drops it) and it is idle again
    CANCELLED,  // dropped while waiting: a worker lets go of its sample
    CLEANING,   // a worker lets go of a cancelled job's sample
    ABANDONED,  // dropped while being made: its worker lets go of it when it ends
  };

  // Message thread, while no worker holds it: buffers for a frame size and hop.
  void Allocate(std::uint32_t frameSize, std::uint32_t hopSize, std::uint32_t bins);
  // Whoever ends the job's use of its inputs: the pin on a start and the sample go.
  void LetGo();

  std::atomic<int> state{IDLE};
  std::shared_ptr<AudioCacheSample> sample;
  StretchStartSlot* pinnedSlot = nullptr;
  const StretchStart* pinnedStart = nullptr;
  double outputSampleRate = 0.0;
  std::uint32_t size = 0;
  std::uint32_t hop = 0;
  bool backwards = false;
  std::int64_t innerFrame = 0;
  double innerReader = 0.0;
  std::int64_t advance = 0;
  double speed = 0.0;
  double pitch = 1.0;
  // The audio thread's floating-point control word (flush-to-zero, rounding).
  unsigned long long floatControl = 0;
  const float* input[2] = {};
  HopStateView inputState;
  AudioBuffer source;
  AudioBuffer window;
  AudioBuffer output;
  HopState states[2];
  int outputState = 0;
};

class HopWorkers : corvane::noncopyable {
 public:
  // Message thread: the process's workers, started by the first caller and stopped when the last
  // holder lets go.
  static std::shared_ptr<HopWorkers> Share();
  ~HopWorkers();

  // Message thread: jobs the workers look at. Unregister returns once no worker holds the job,
  // which is idle then.
  void Register(HopJob& job);
  void Unregister(HopJob& job);

  // Audio thread: an idle job, filled, goes to a worker.
  void Post(HopJob& job);
  // Audio thread: a job posted is taken back: done, it is idle again; otherwise a worker lets go
  // of it. The job is not read again until it is idle.
  void Drop(HopJob& job);
  // Message thread: returns once every job dropped before the call has let go of its sample, so
  // that a sample the audio thread gave up is not kept alive by a worker. Nothing without workers.
  static void SettleDroppedJobs();

  int GetThreadCount() const { return static_cast<int>(threads_.size()); }

 private:
  HopWorkers();
  void Run();
  // Wakes one sleeping worker, if one is asleep and not woken yet.
  void Wake();
  void SemWait();
  void Settle();
  // A job to make or to let go of, or none.
  HopJob* Claim(bool& make);

  std::mutex mutex_;
  std::vector<HopJob*> jobs_;
  sem_t wake_;
  std::atomic<int> unsignalled_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace corvane::audio
