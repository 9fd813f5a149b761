#pragma once
// Starts of time-stretched voices made ahead. A voice starting a sample on the time stretch seeks
// (fills its analysis window from the audio) and makes its first hop, the dearest part of its
// life, all in the block of its note-on. A StretchStart is what that leaves behind for one start
// position, speed and pitch ratio; each sample keeps its latest in a StretchStartSlot, made by a
// StretchStartPreparer on a thread of its own, and a voice whose start asks for exactly those
// settings copies it in place of computing it. Any other start computes as before and asks the
// preparer for its settings, so the next start like it finds them made.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/core/noncopyable.h"

namespace corvane::audio {

class AudioCacheSample;
class StandardVoice;
class VornAudioSource;

// The settings a start is made for: the position (seconds into the sample), the requested speed
// (signed) and the pitch ratio, as the time stretch holds them.
struct StretchStartKey {
  double seconds = 0.0;
  double requestedSpeed = 0.0;
  double pitchRatio = 0.0;
};

// A start made ahead: what a seek and the first hop after it leave in the time stretch, with what
// it was made from (the audio's version, the rates and sizes, the settings).
struct StretchStart {
  std::uint64_t audioVersion = 0;
  double sampleRate = 0.0;
  double outputSampleRate = 0.0;
  std::uint32_t size = 0;
  std::uint32_t hop = 0;
  double seekFrame = 0.0;
  bool backwards = false;
  double requestedSpeed = 0.0;
  double pitchRatio = 0.0;
  // The floating-point control word it was made under: only a thread in the same modes takes it.
  unsigned long long floatControl = 0;

  AudioBuffer window;  // the analysis window after the first hop
  AudioBuffer output;  // the first hop's frames
  std::vector<std::int32_t> currentMap;
  std::vector<std::int32_t> previousMap;
  std::vector<float> rotation;
  std::vector<float> tails;  // both channels, hop frames each
  double carry = 0.0;
  double speedInEffect = 0.0;
  std::int64_t innerFrame = 0;
  double innerReader = 0.0;
};

// One sample's starts made ahead: a few buffers, the one published and readers' pins on each, and
// the settings the last start that found nothing asked for. The audio thread takes and gives back
// a start and asks for one without locking, waiting or allocating; the preparer fills buffers
// nobody can be reading.
class StretchStartSlot : corvane::noncopyable {
 public:
  static constexpr int kBuffers = 3;

  // Audio thread: the published start, held until Release, or none.
  const StretchStart* Acquire();
  void Release(const StretchStart* start);
  // Any thread: one more pin on a start the caller holds pinned, for another holder to release.
  void Pin(const StretchStart* start);
  // Audio thread: asks for a start with these settings.
  void Request(const StretchStartKey& key);

  // Preparer: the settings asked for last and a count that changes with every request.
  std::uint64_t ReadRequest(StretchStartKey& key) const;
  // Preparer: a buffer nobody reads or can come to read, to be filled and then published.
  StretchStart* FreeBuffer();
  void Publish(StretchStart* start);
  const StretchStart* Published() const;

 private:
  StretchStart buffers_[kBuffers];
  std::atomic<int> pins_[kBuffers] = {};
  std::atomic<int> published_{-1};
  // A sequence lock around the request: odd while it is written.
  std::atomic<std::uint64_t> requestSequence_{0};
  std::atomic<double> requestSeconds_{0.0};
  std::atomic<double> requestSpeed_{0.0};
  std::atomic<double> requestPitch_{0.0};
};

// Makes the starts of samples on a thread of its own, for one output rate, with flush-to-zero and
// denormals-are-zero set as on a host's audio thread: at once for each sample
// added (for its own settings at its nominal note), again whenever its settings are updated, and
// whenever a start asked for other settings. A sample whose audio is still being decoded gets its
// start once the audio is complete.
class StretchStartPreparer : corvane::noncopyable {
 public:
  explicit StretchStartPreparer(double outputSampleRate);
  // Stops the thread; the slots stay with their samples.
  ~StretchStartPreparer();

  // Message thread, before the sample is handed to the audio thread: gives it a slot and makes its
  // start. The sample's settings are read here, once; a sample that has a slot keeps it. Once the
  // sample is gone, the preparer lets go of its slot.
  void Add(const std::shared_ptr<AudioCacheSample>& sample);
  // Message thread: the sample (which has a slot, given before it was handed to the audio thread,
  // by this preparer or another) now has the settings of settings, which are read here, once; the
  // sample itself is not read, since the audio thread may be changing it. The preparer serves the
  // sample's slot from now on and makes its start for those settings, unless the one it made last
  // already stands for them. A sample without a slot is left alone.
  void Update(const std::shared_ptr<AudioCacheSample>& sample, const AudioCacheSample& settings);
  // Returns once every start added or asked for before the call has been made (or found
  // impossible).
  void WaitUntilIdle();

 private:
  struct Entry;

  void Run();
  // Whether it made or found anything to do.
  bool Serve(Entry& entry, VornAudioSource& maker);
  // The sample's own start: for its settings at its nominal note.
  void MakeOwn(Entry& entry, StandardVoice& probe, VornAudioSource& maker);
  // Whether a start was published for the key (false when it could not be made).
  bool Make(Entry& entry, const StretchStartKey& key, VornAudioSource& maker);
  // Whether the last start made stands for the key and the audio as it is now.
  static bool IsCurrent(const Entry& entry, const StretchStartKey& key);

  const double outputSampleRate_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::unique_ptr<Entry>> entries_;
  bool stop_ = false;
  std::uint64_t pendingAdds_ = 0;
  // Scans that found nothing to do.
  std::uint64_t idleScans_ = 0;
  std::thread thread_;
};

}  // namespace corvane::audio
