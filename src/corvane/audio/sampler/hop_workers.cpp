#include "corvane/audio/sampler/hop_workers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/stretch_start.h"
#include "corvane/audio/signal/phase_vocoder.h"
#include "corvane/platform/denormals.h"

namespace corvane::audio {
namespace {

// What one worker makes hops with: its own vocoder and sample reader, set up for the last
// configuration and output rate it met.
struct WorkerTools {
  PhaseVocoder vocoder;
  std::uint32_t size = 0;
  std::uint32_t hop = 0;
  AudioCacheSource source;
  double sourceRate = 0.0;
  std::uint32_t sourceSize = 0;

  WorkerTools() {
    source.SetSpeed(1.0);
    source.SetPitchRatio(1.0);
  }
};

// The hop as the time-stretch source makes it on the audio thread: the window moved on by the
// hop's advance, the new frames read after its kept ones, then the vocoder's hop from its state
// before.
void MakeHop(HopJob& job, WorkerTools& tools) {
  const unsigned long long own = platform::GetFloatControl();
  platform::SetFloatControl(job.floatControl);
  if (tools.size != job.size || tools.hop != job.hop) {
    tools.vocoder.Configure(job.size, job.hop);
    tools.size = job.size;
    tools.hop = job.hop;
  }
  if (tools.sourceRate != job.outputSampleRate || tools.sourceSize != job.size) {
    tools.source.Prepare(job.size, job.outputSampleRate);
    tools.sourceRate = job.outputSampleRate;
    tools.sourceSize = job.size;
  }
  const auto kept = static_cast<std::uint64_t>(job.size - job.advance);
  for (std::uint64_t c = 0; c < 2; ++c)
    std::memcpy(job.window.GetChannel(c), job.input[c] + job.advance, kept * sizeof(float));
  tools.source.SetSample(job.sample);
  tools.source.SetSpeed(job.backwards ? -1.0 : 1.0);
  tools.source.RestoreReadPosition(job.innerFrame, job.innerReader);
  if (job.advance > 0) {
    float* channels[2] = {job.window.GetChannel(0) + kept, job.window.GetChannel(1) + kept};
    tools.source.Render(AudioBufferView(channels, 2, static_cast<std::uint64_t>(job.advance)));
  }
  job.innerFrame = tools.source.GetFramePosition();
  job.innerReader = tools.source.GetReaderPosition();
  tools.source.SetSample(nullptr);
  const HopStateView& in = job.inputState;
  tools.vocoder.ImportState(in.currentMap, in.previousMap, in.rotation, in.tails, in.firstHop);
  const float* window[2] = {job.window.GetChannel(0), job.window.GetChannel(1)};
  float* output[2] = {job.output.GetChannel(0), job.output.GetChannel(1)};
  tools.vocoder.ProcessHop(window, output, job.speed, job.advance, job.pitch);
  HopState& out = job.states[job.outputState];
  tools.vocoder.ExportState(out.currentMap.data(), out.previousMap.data(), out.rotation.data(),
                            out.tails.data(), out.firstHop);
  platform::SetFloatControl(own);
}

}  // namespace

void HopJob::Allocate(std::uint32_t frameSize, std::uint32_t hopSize, std::uint32_t bins) {
  size = frameSize;
  hop = hopSize;
  source.Allocate(2, frameSize);
  window.Allocate(2, frameSize);
  output.Allocate(2, hopSize);
  for (HopState& each : states) {
    each.currentMap.assign(bins, 0);
    each.previousMap.assign(bins, 0);
    each.rotation.assign(bins, 0.0f);
    each.tails.assign(2 * static_cast<std::size_t>(hopSize), 0.0f);
  }
}

void HopJob::LetGo() {
  if (pinnedStart != nullptr) pinnedSlot->Release(pinnedStart);
  pinnedSlot = nullptr;
  pinnedStart = nullptr;
  sample.reset();
}

namespace {

std::mutex& SharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::weak_ptr<HopWorkers>& Shared() {
  static std::weak_ptr<HopWorkers> shared;
  return shared;
}

bool Holds(int state) {
  return state == HopJob::WORKING || state == HopJob::CANCELLED || state == HopJob::CLEANING ||
         state == HopJob::ABANDONED;
}

}  // namespace

std::shared_ptr<HopWorkers> HopWorkers::Share() {
  const std::lock_guard<std::mutex> lock(SharedMutex());
  std::shared_ptr<HopWorkers> workers = Shared().lock();
  if (!workers) {
    workers.reset(new HopWorkers());
    Shared() = workers;
  }
  return workers;
}

void HopWorkers::SettleDroppedJobs() {
  std::shared_ptr<HopWorkers> workers;
  {
    const std::lock_guard<std::mutex> lock(SharedMutex());
    workers = Shared().lock();
  }
  if (workers) workers->Settle();
}

void HopWorkers::Settle() {
  const auto dropped = [](const HopJob& job) {
    const int state = job.state.load(std::memory_order_acquire);
    return state == HopJob::CANCELLED || state == HopJob::CLEANING || state == HopJob::ABANDONED;
  };
  // The jobs dropped now, each waited for until it has moved on once; a worker ends a hop in far
  // less than the limit, which only keeps a starved machine from holding the caller up.
  std::vector<const HopJob*> waiting;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const HopJob* job : jobs_)
      if (dropped(*job)) waiting.push_back(job);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!waiting.empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [&](const HopJob* job) {
                                   return std::find(jobs_.begin(), jobs_.end(), job) ==
                                              jobs_.end() ||
                                          !dropped(*job);
                                 }),
                  waiting.end());
  }
}

HopWorkers::HopWorkers() {
  sem_init(&wake_, 0, 0);
  // A few: the hops of 32 voices together take up to about one core, and voices struck together
  // post theirs at once, to be made within the three quarters of a hop before they are due.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned count = std::clamp(cores / 3, 1u, 4u);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

HopWorkers::~HopWorkers() {
  stop_.store(true);
  for (std::size_t i = 0; i < threads_.size(); ++i) sem_post(&wake_);
  for (std::thread& thread : threads_) thread.join();
  sem_destroy(&wake_);
}

void HopWorkers::Register(HopJob& job) {
  const std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(&job);
}

void HopWorkers::Unregister(HopJob& job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
  }
  // No worker claims it now; one that has claimed it finishes.
  while (Holds(job.state.load()) && job.state.load() != HopJob::CANCELLED)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  job.LetGo();
  job.state.store(HopJob::IDLE);
}

void HopWorkers::Post(HopJob& job) {
  job.state.store(HopJob::POSTED, std::memory_order_seq_cst);
  Wake();
}

void HopWorkers::Wake() {
  // A worker going to sleep counts itself before it looks for work a last time, and the job was
  // posted before this looks at the count: either that worker finds the job or this wakes it.
  int sleepers = unsignalled_.load(std::memory_order_seq_cst);
  while (sleepers > 0) {
    if (unsignalled_.compare_exchange_weak(sleepers, sleepers - 1, std::memory_order_seq_cst)) {
      sem_post(&wake_);
      return;
    }
  }
}

void HopWorkers::Drop(HopJob& job) {
  for (;;) {
    int state = job.state.load(std::memory_order_acquire);
    if (state == HopJob::DONE) {
      // Its worker let go of the sample before it was done.
      if (job.state.compare_exchange_weak(state, HopJob::IDLE, std::memory_order_acq_rel)) return;
    } else if (state == HopJob::POSTED) {
      if (job.state.compare_exchange_weak(state, HopJob::CANCELLED, std::memory_order_seq_cst)) {
        Wake();
        return;
      }
    } else if (state == HopJob::WORKING) {
      if (job.state.compare_exchange_weak(state, HopJob::ABANDONED, std::memory_order_acq_rel))
        return;
    } else {
      return;
    }
  }
}

HopJob* HopWorkers::Claim(bool& make) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (HopJob* job : jobs_) {
    int state = job->state.load(std::memory_order_acquire);
    if (state != HopJob::POSTED && state != HopJob::CANCELLED) continue;
    const int next = state == HopJob::POSTED ? HopJob::WORKING : HopJob::CLEANING;
    if (job->state.compare_exchange_strong(state, next, std::memory_order_acq_rel)) {
      make = next == HopJob::WORKING;
      return job;
    }
  }
  return nullptr;
}

void HopWorkers::Run() {
  WorkerTools tools;
  bool make = false;
  while (!stop_.load()) {
    HopJob* job = Claim(make);
    if (job == nullptr) {
      // Counted as asleep and not yet woken (unsignalled_ is the workers counted so less the wakes
      // not yet taken), then a last look, so that a job posted meanwhile is not missed.
      unsignalled_.fetch_add(1, std::memory_order_seq_cst);
      job = Claim(make);
      if (job != nullptr) {
        // Awake after all: uncounted, or, when a post has already woken the count, that wake is
        // taken here (it is there to take).
        int sleepers = unsignalled_.load(std::memory_order_seq_cst);
        while (sleepers > 0 && !unsignalled_.compare_exchange_weak(sleepers, sleepers - 1,
                                                                   std::memory_order_seq_cst)) {
        }
        if (sleepers == 0) SemWait();
      } else {
        SemWait();
        continue;
      }
    }
    if (make) MakeHop(*job, tools);
    // Its sample (and a start it read) go here, never on the audio thread.
    job->LetGo();
    int state = HopJob::WORKING;
    if (!make ||
        !job->state.compare_exchange_strong(state, HopJob::DONE, std::memory_order_acq_rel)) {
      job->state.store(HopJob::IDLE, std::memory_order_release);
    }
  }
}

void HopWorkers::SemWait() {
  while (sem_wait(&wake_) != 0) {
  }
}

}  // namespace corvane::audio
