#pragma once
// Turns notes into playing voices: samples in numbered slots, a fixed pool of voices, and the rules
// that choose, for every note-on, which samples sound on which voices and which playing voices make
// room (stolen with a short fade). Mono glide in two modes, play modes, note and velocity ranges,
// per-sample output channels; every voice is mixed into the output by the sampler's voice mixer.
// Built on the message thread; every other operation runs on the audio thread and allocates
// nothing, and frees nothing: a removed sample is handed back to the message thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "corvane/audio/sampler/release_ring.h"
#include "corvane/audio/sampler/sample.h"
#include "corvane/audio/sampler/voice.h"
#include "corvane/audio/sampler/voice_mixer.h"

namespace corvane::audio {

enum class GlideMode : std::int32_t {
  TRIGGER = 0,  // a new note starts a new voice that glides from the old one
  SUSTAIN = 1,  // a new note retunes the playing voice
};

class Sampler {
 public:
  using OutputChannels = audio::OutputChannels;
  using VoiceFactory = std::function<std::unique_ptr<Voice::VoiceImpl>()>;
  using VoiceStartedCallback = std::function<void(const std::shared_ptr<Sample>&, Voice&)>;

  // A call made on a voice that is starting, without owning or allocating anything: a reference
  // to any callable taking (voice, sample).
  class StartFunction {
   public:
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, StartFunction>>>
    StartFunction(F&& function)  // NOLINT: implicit on purpose
        : object_(const_cast<void*>(static_cast<const void*>(&function))),
          call_([](void* object, Voice& voice, const std::shared_ptr<Sample>& sample) {
            (*static_cast<std::remove_reference_t<F>*>(object))(voice, sample);
          }) {}
    void operator()(Voice& voice, const std::shared_ptr<Sample>& sample) const {
      call_(object_, voice, sample);
    }

   private:
    void* object_;
    void (*call_)(void*, Voice&, const std::shared_ptr<Sample>&);
  };

  // A sample considered for a note.
  struct Candidate {
    std::shared_ptr<Sample> sample;
    std::int32_t velocityDistance = 0;
    bool playModeMatches = false;
    bool ready = false;
  };

  static constexpr double kStopFadeSeconds = 0.003;
  static constexpr std::size_t kMaxHeldNotes = 128;
  // Removed samples the release ring holds, per slot, between two drains.
  static constexpr std::size_t kReleasedPerSlot = 4;

  // numOutputs channels of output; slots 0 … numSlots − 1; polyphony voices (0 is taken as 1)
  // plus numFadeVoices more for stolen voices to fade out on; every voice's implementation comes
  // from the factory.
  Sampler(std::int32_t numOutputs, std::int32_t numSlots, std::uint32_t polyphony,
          std::uint32_t numFadeVoices, const VoiceFactory& factory);
  // Stops every voice without telling the callbacks; releases what the ring still holds.
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Message thread: the mixer's scratch buffer and every voice.
  void Prepare(std::uint64_t maxFrames, double sampleRate);
  // Every voice stopped at once and reset, the held notes forgotten.
  void Reset();

  // Taken only into an existing, empty slot.
  void AddSample(std::shared_ptr<Sample> sample, std::int32_t slot);
  // Stops the sample's voices at once and empties its slot. The sampler's reference goes into the
  // release ring, so that a sample (and audio cache) nobody else holds is freed by
  // ReleaseRemovedSamples, not on the audio thread; only when the ring is full does it go here.
  void RemoveSample(std::int32_t slot);
  // Message thread (any thread but the audio thread, one at a time): lets go of the samples that
  // RemoveSample handed back, freeing those nobody else holds. Returns how many were let go.
  std::size_t ReleaseRemovedSamples();
  // The sample in a slot, or none.
  const std::shared_ptr<Sample>& FindSample(std::int32_t slot) const;
  // Calls function (Sample&) for every filled slot in ascending slot order.
  template <typename Function>
  void ForEachSample(Function&& function) const {
    for (const std::shared_ptr<Sample>& sample : slots_)
      if (sample) function(*sample);
  }

  void SetVoiceStolenCallback(const Voice::StoppedCallback& callback);
  void SetVoiceStartedCallback(VoiceStartedCallback callback) {
    startedCallback_ = std::move(callback);
  }

  // By the parameter's kind: stored in the sample, passed to its playing voices, both or neither.
  void SetSampleParameter(std::int32_t slot, std::uint32_t index, double value);
  // A count that changes whenever a slot is filled or emptied or a sample parameter set, so that
  // a block can tell at one glance whether any sample's settings may have changed.
  std::uint64_t GetSettingsChanges() const { return settingsChanges_; }
  // Fades out the sample's voices, then gives it the channels.
  void SetSampleOutputChannel(std::int32_t slot, const OutputChannels& channels);

  // velocity 0 … 1.
  void NoteOn(std::uint16_t note, float velocity);
  void NoteOff(std::uint16_t note, float velocity);
  // Chooses the samples for a note and starts them with start (voice, sample), gliding as set.
  void TriggerNote(std::uint16_t note, float velocity, StartFunction start);
  // Fades out (or, hard, stops at once) every voice of the sample in that slot.
  void StopSample(std::int32_t slot, bool hard);
  void StopAll(bool hard);
  // Fades out one voice, telling the stopped callback (…, false).
  void ReleaseVoice(Voice& voice);
  // Voices that have stopped go back to the free list; call after every rendered piece.
  void CollectFinishedVoices();
  // Every voice takes the tempo as its sync tempo.
  void SetSyncBpm(double bpm);
  // Glide enabled with a duration, polyphony 1 and a voice playing.
  bool IsGlideActive() const;

  // The voices in use, in the order they were started (fading-out ones included, stolen ones on
  // the fading list not).
  const std::vector<Voice*>& GetActiveVoices() const { return active_; }
  const std::vector<Voice*>& GetFadingVoices() const { return fading_; }
  const std::vector<Voice*>& GetFreeVoices() const { return free_; }
  const std::vector<std::unique_ptr<Voice>>& GetVoices() const { return voices_; }
  const std::vector<std::uint16_t>& GetHeldNotes() const { return heldNotes_; }
  // Forgets the held notes (whose note-offs glide back to them) without touching any voice.
  void ForgetHeldNotes() { heldNotes_.clear(); }
  VoiceMixer& GetMixer() { return *mixer_; }
  std::uint32_t GetAllocatedPolyphony() const { return allocatedPolyphony_; }
  std::uint32_t GetNumFadeVoices() const { return numFadeVoices_; }
  std::int32_t GetNumSlots() const { return static_cast<std::int32_t>(slots_.size()); }

  // The number of voices notes may use: min(allocated polyphony, max(1, wanted)), so that the
  // voice pool and the candidate list always suffice.
  void SetMaxPolyphony(std::uint32_t wanted);
  std::uint32_t GetMaxPolyphony() const { return maxPolyphony_; }

  // Written directly by the owner.
  bool glideEnabled = false;
  GlideMode glideMode = GlideMode::SUSTAIN;
  double glideDuration = 0.0;

 private:
  bool StartVoice(const std::shared_ptr<Sample>& sample, StartFunction start);
  Voice* AllocateVoice();
  void StealVoice();
  void FadeOutVoice(Voice& voice, bool hard);
  void StartStopFade(Voice& voice);
  Voice* GlideVoice() const;
  void HoldNote(std::uint16_t note);
  void Consider(const std::shared_ptr<Sample>& sample, std::uint16_t note, std::int32_t velocity);

  std::uint32_t maxPolyphony_;
  std::uint32_t allocatedPolyphony_;
  std::uint32_t numFadeVoices_;
  std::vector<std::shared_ptr<Sample>> slots_;
  std::vector<std::unique_ptr<Voice>> voices_;
  std::vector<Voice*> active_;
  std::vector<Voice*> free_;
  std::vector<Voice*> fading_;
  std::vector<std::uint16_t> heldNotes_;
  std::unique_ptr<VoiceMixer> mixer_;
  VoiceStartedCallback startedCallback_;
  Voice::StoppedCallback stoppedCallback_;
  std::vector<Candidate> candidates_;
  bool exactCandidates_ = false;
  std::uint32_t candidateLimit_ = 0;
  ReleaseRing<Sample> released_;
  std::uint64_t settingsChanges_ = 0;
};

}  // namespace corvane::audio
