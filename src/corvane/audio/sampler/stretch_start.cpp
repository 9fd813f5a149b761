#include "corvane/audio/sampler/stretch_start.h"

#include <algorithm>
#include <chrono>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/hop_workers.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/audio/sampler/vorn_audio_source.h"
#include "corvane/platform/denormals.h"

namespace corvane::audio {
namespace {

// How often the preparer looks for starts asked for.
constexpr std::chrono::milliseconds kPollInterval{5};
// A block size for the preparer's own voice: its renders are never heard.
constexpr std::uint64_t kProbeFrames = 512;

bool SameKey(const StretchStartKey& a, const StretchStartKey& b) {
  return a.seconds == b.seconds && a.requestedSpeed == b.requestedSpeed &&
         a.pitchRatio == b.pitchRatio;
}

}  // namespace

// ---- StretchStartSlot ----

const StretchStart* StretchStartSlot::Acquire() {
  const int index = published_.load(std::memory_order_seq_cst);
  if (index < 0) return nullptr;
  pins_[index].fetch_add(1, std::memory_order_seq_cst);
  // Published again meanwhile: the buffer may be being refilled, so it is not read.
  if (published_.load(std::memory_order_seq_cst) != index) {
    pins_[index].fetch_sub(1, std::memory_order_seq_cst);
    return nullptr;
  }
  return &buffers_[index];
}

void StretchStartSlot::Release(const StretchStart* start) {
  if (!start) return;
  pins_[start - buffers_].fetch_sub(1, std::memory_order_seq_cst);
}

void StretchStartSlot::Pin(const StretchStart* start) {
  pins_[start - buffers_].fetch_add(1, std::memory_order_seq_cst);
}

void StretchStartSlot::Request(const StretchStartKey& key) {
  const std::uint64_t sequence = requestSequence_.load(std::memory_order_relaxed);
  requestSequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  requestSeconds_.store(key.seconds, std::memory_order_relaxed);
  requestSpeed_.store(key.requestedSpeed, std::memory_order_relaxed);
  requestPitch_.store(key.pitchRatio, std::memory_order_relaxed);
  requestSequence_.store(sequence + 2, std::memory_order_release);
}

std::uint64_t StretchStartSlot::ReadRequest(StretchStartKey& key) const {
  for (;;) {
    const std::uint64_t before = requestSequence_.load(std::memory_order_acquire);
    if (before & 1) {
      std::this_thread::yield();
      continue;
    }
    key.seconds = requestSeconds_.load(std::memory_order_relaxed);
    key.requestedSpeed = requestSpeed_.load(std::memory_order_relaxed);
    key.pitchRatio = requestPitch_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (requestSequence_.load(std::memory_order_relaxed) == before) return before;
  }
}

StretchStart* StretchStartSlot::FreeBuffer() {
  const int published = published_.load(std::memory_order_seq_cst);
  for (int i = 0; i < kBuffers; ++i) {
    // A reader that pins it from now on finds another published and lets go unread.
    if (i != published && pins_[i].load(std::memory_order_seq_cst) == 0) return &buffers_[i];
  }
  return nullptr;
}

void StretchStartSlot::Publish(StretchStart* start) {
  published_.store(static_cast<int>(start - buffers_), std::memory_order_seq_cst);
}

const StretchStart* StretchStartSlot::Published() const {
  const int index = published_.load(std::memory_order_seq_cst);
  return index < 0 ? nullptr : &buffers_[index];
}

// ---- StretchStartPreparer ----

struct StretchStartPreparer::Entry {
  // The sample the slot was given to: once it is gone, so is the entry, and the slot's buffers
  // are freed here, not on the audio thread.
  std::weak_ptr<AudioCacheSample> original;
  std::shared_ptr<StretchStartSlot> slot;
  // The preparer's own copy, with the settings read when it was added or last updated.
  std::shared_ptr<AudioCacheSample> sample;
  bool added = true;  // its own start is still to be made
  // Its own start waits for the audio to be decoded.
  bool awaitingAudio = false;
  std::uint64_t served = 0;
  StretchStartKey made;
  bool hasMade = false;
};

namespace {

bool IsAudioComplete(const AudioCacheSample& sample) {
  const std::shared_ptr<AudioCache>& cache = sample.GetAudioCache();
  return cache && cache->GetAudioChunkCache().IsComplete();
}

}  // namespace

StretchStartPreparer::StretchStartPreparer(double outputSampleRate)
    : outputSampleRate_(outputSampleRate), thread_([this] { Run(); }) {}

StretchStartPreparer::~StretchStartPreparer() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StretchStartPreparer::Add(const std::shared_ptr<AudioCacheSample>& sample) {
  // A sample keeps the slot it was given: voices may be reading it.
  if (!sample || sample->GetStretchStarts()) return;
  sample->SetStretchStarts(std::make_shared<StretchStartSlot>());
  Update(sample, *sample);
}

void StretchStartPreparer::Update(const std::shared_ptr<AudioCacheSample>& sample,
                                  const AudioCacheSample& settings) {
  if (!sample || !sample->GetStretchStarts()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&sample](const std::unique_ptr<Entry>& entry) {
                                      return entry->slot.get() == sample->GetStretchStarts();
                                    });
    Entry* entry = found != entries_.end() ? found->get() : nullptr;
    if (entry == nullptr) {
      auto made = std::make_unique<Entry>();
      made->original = sample;
      made->slot = sample->ShareStretchStarts();
      made->sample =
          std::make_shared<AudioCacheSample>(sample->GetAudioCache(), sample->GetDefinition());
      made->added = false;
      entry = made.get();
      entries_.push_back(std::move(made));
    }
    AudioCacheSample& copy = *entry->sample;
    copy.values = settings.values;
    copy.id = settings.id;
    copy.nominalNote = settings.nominalNote;
    copy.velocityDivisor = settings.velocityDivisor;
    copy.SetTempoMap(settings.GetTempoMap());
    if (!entry->added) {
      entry->added = true;
      ++pendingAdds_;
    }
  }
  wake_.notify_all();
}

void StretchStartPreparer::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The thread scans holding the mutex: a scan that finds nothing to do and ends after this
  // point began after the call, so it has served every request made before it.
  const std::uint64_t seen = idleScans_;
  wake_.notify_all();
  idle_.wait(lock, [&] { return stop_ || (pendingAdds_ == 0 && idleScans_ > seen); });
}

void StretchStartPreparer::Run() {
  // The audio thread's modes: a start made in others could differ from the audio thread's by a
  // denormal, and is then not taken.
  const platform::DenormalGuard denormals;
  // The voice that finds a sample's own settings, and the source that makes starts: built and
  // prepared here, off the audio thread.
  StandardVoice probe;
  probe.Prepare(kProbeFrames, outputSampleRate_);
  VornAudioSource maker;
  maker.Prepare(kProbeFrames, outputSampleRate_);
  maker.SetSpreadingHops(false);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    bool worked = false;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [this](const std::unique_ptr<Entry>& entry) {
                                    if (!entry->original.expired()) return false;
                                    if (entry->added) --pendingAdds_;
                                    return true;
                                  }),
                   entries_.end());
    for (const std::unique_ptr<Entry>& entry : entries_) {
      if (entry->added) {
        entry->added = false;
        --pendingAdds_;
        MakeOwn(*entry, probe, maker);
        worked = true;
      } else if (entry->awaitingAudio && IsAudioComplete(*entry->sample)) {
        MakeOwn(*entry, probe, maker);
        worked = true;
      }
      worked |= Serve(*entry, maker);
    }
    if (!worked) {
      ++idleScans_;
      idle_.notify_all();
      wake_.wait_for(lock, kPollInterval);
    }
  }
  idle_.notify_all();
}

void StretchStartPreparer::MakeOwn(Entry& entry, StandardVoice& probe, VornAudioSource& maker) {
  entry.awaitingAudio = false;
  // A start as the sampler makes it: the sample at its nominal note.
  probe.Start(entry.sample, entry.sample->nominalNote, 1.0);
  const bool stretched =
      probe.GetState() == StandardVoice::PLAYING && !probe.IsResamplingSourceActive();
  const StretchStartKey key = probe.GetPhaseVocoderSource().GetStartKey();
  probe.Reset();
  if (!stretched || IsCurrent(entry, key)) return;
  if (!Make(entry, key, maker) && !IsAudioComplete(*entry.sample)) entry.awaitingAudio = true;
}

bool StretchStartPreparer::IsCurrent(const Entry& entry, const StretchStartKey& key) {
  if (!entry.hasMade || !SameKey(key, entry.made)) return false;
  const StretchStart* published = entry.slot->Published();
  const std::shared_ptr<AudioCache>& cache = entry.sample->GetAudioCache();
  return published != nullptr && cache &&
         published->audioVersion == cache->GetAudioChunkCache().GetVersion();
}

bool StretchStartPreparer::Serve(Entry& entry, VornAudioSource& maker) {
  StretchStartKey key;
  const std::uint64_t sequence = entry.slot->ReadRequest(key);
  if (sequence == entry.served) return false;
  entry.served = sequence;
  if (IsCurrent(entry, key)) return false;
  Make(entry, key, maker);
  return true;
}

bool StretchStartPreparer::Make(Entry& entry, const StretchStartKey& key, VornAudioSource& source) {
  StretchStart* buffer = entry.slot->FreeBuffer();
  if (!buffer) return false;  // every other buffer still read: asked again at the next start
  source.SetSample(entry.sample);
  source.SetSpeed(key.requestedSpeed);
  source.SetPitchRatio(key.pitchRatio);
  source.SetPosition(key.seconds);
  const bool made = source.MakeStart(*buffer);
  source.SetSample(nullptr);
  if (!made) return false;
  entry.slot->Publish(buffer);
  entry.made = key;
  entry.hasMade = true;
  return true;
}

}  // namespace corvane::audio
