#pragma once
// The pads' time-stretch starts made ahead, fed from the message thread. Every pad sample gets its
// start slot before it is handed to the audio half; a preparer for the output rate makes each
// pad's start for its settings, and makes it again whenever the audio half reports that they
// changed (whatever changed them: the model, the host's automation, the song's key or speed, the
// keyboard mode). The audio half never waits for it: a start it finds made for exactly its
// settings is copied, any other is computed as before.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/stretch_start.h"
#include "corvane/core/noncopyable.h"

namespace corvane::quillfin::engine {

// The settings of a pad sample that its start depends on, as the audio half reports them.
struct PadStretchSettings {
  static const std::array<std::uint32_t, 6> kParameters;
  std::array<double, 6> values{};
  std::uint16_t nominalNote = 0;

  // Read from a sample on the thread that may change it.
  static PadStretchSettings Of(const audio::Sample& sample);
  // Bit for bit.
  bool operator==(const PadStretchSettings& other) const;
  bool operator!=(const PadStretchSettings& other) const { return !(*this == other); }
};

class PadStretchStarts : private corvane::noncopyable {
 public:
  PadStretchStarts() = default;
  ~PadStretchStarts();

  // Message thread, before the sample is handed to the audio half: gives it its slot. Its start
  // is made once the audio half has reported its settings.
  void Add(const std::shared_ptr<audio::AudioCacheSample>& sample);
  // Message thread: the audio half's settings of the sample holding slot (nothing once that
  // sample is gone), for which its start is made (once the output rate is known).
  void Update(const audio::StretchStartSlot* slot, const PadStretchSettings& settings);
  // Before playing: the output rate. A preparer for another rate takes over every sample.
  void Prepare(double sampleRate);
  // Returns once every start asked for before the call has been made (or found impossible).
  void WaitUntilIdle();

 private:
  // A sample handed over, the copy of its settings the preparer reads, and whether the audio
  // half has reported them yet.
  struct Record {
    std::weak_ptr<audio::AudioCacheSample> sample;
    std::unique_ptr<audio::AudioCacheSample> settings;
    bool reported = false;
  };

  // Message thread or the host's preparing thread, one at a time.
  std::mutex mutex_;
  std::vector<Record> records_;
  double sampleRate_ = 0.0;
  std::unique_ptr<audio::StretchStartPreparer> preparer_;
};

}  // namespace corvane::quillfin::engine
