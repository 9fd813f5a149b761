#pragma once
// The sampler of one loaded source song: 33 slots (pads 0 ... 31 and the song in 32) played from
// the host's MIDI and from the palette's commands. The owner holds what both halves use (the
// output-channel count, the shared playhead, the MIDI distributor, the keep-alive list) and the
// two halves: Audio on the audio thread, with the sampler, and Main on the message thread, which
// receives Audio's reports through "SamplerController.Main".
//
// Audio turns every MIDI note of a block into a note-on or note-off at its exact frame, applies
// the queued commands at the start of the block, tells the metronome how far the song advanced,
// and reports which slot plays, the last MIDI note and notes on empty pads. Nothing it does after
// Prepare allocates, frees or locks (but the chunk locks of the samples it plays).

#include <array>
#include <atomic>
#include <cstdint>
#include <forward_list>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/sample.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/voice_audio_source.h"
#include "corvane/core/noncopyable.h"
#include "corvane/engine/engine_queues.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/note_names.h"
#include "corvane/engine/pending_reports.h"
#include "corvane/engine/thread_segment.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::quillfin::engine {

class MetronomeController;

// Sets a pad sample's nominal note and trigger range for a keyboard-mode pad (−1: off): its own
// pad note alone when off, the whole keyboard around note 60 for the keyboard-mode pad, and no
// MIDI note at all (128) for the other pads. The song's slot keeps note 255.
void UpdateTriggerRange(audio::Sample& sample, int keyboardModePad);

class SamplerController : private corvane::noncopyable {
 public:
  static constexpr int kSongSlot = 32;
  static constexpr int kSlotCount = 33;
  static constexpr int kSongNote = 255;
  static constexpr std::uint32_t kPolyphony = 16;
  static constexpr std::uint32_t kFadeVoices = 3;

  // The message-thread half as far as the audio half needs it: the receiver of the audio half's
  // reports. What it does with them on the model arrives with the model side; until then a
  // receiver may be attached to hear them.
  class Main : public ThreadSegment {
   public:
    class Receiver {
     public:
      virtual ~Receiver() = default;
      virtual void ReportPlayingSlice(int slot, double playhead) = 0;
      virtual void PlaceSliceOnEmptyPad(int pad, double position, bool asUndoAction) = 0;
      virtual void SetLastMidiNote(unsigned note, bool isPad) = 0;
    };

    Main() : ThreadSegment(kSamplerControllerMainQueue) {}

    void ReportPlayingSlice(int slot, double playhead);
    void PlaceSliceOnEmptyPad(int pad, double position, bool asUndoAction);
    void SetLastMidiNote(unsigned note, bool isPad);

    void SetReceiver(Receiver* receiver) { receiver_ = receiver; }
    // The slot last reported as playing; −1 none.
    int GetLastReportedSlice() const { return lastReportedSlice_; }

   private:
    Receiver* receiver_ = nullptr;
    int lastReportedSlice_ = -1;
  };

  class Audio : public ThreadSegment {
   public:
    enum class StopType : std::int32_t { RELEASE = 0, FADE_OUT = 1, IMMEDIATE = 2 };

    // The metronome may be none (no clicks are fed then).
    Audio(SamplerController& controller, MetronomeController* metronome);
    ~Audio();

    // The owner's preparation and release.
    void Prepare(std::uint64_t maxFrames, double sampleRate);
    void Release();
    // One block over the whole output (every channel, from frame 0), with the MIDI distributor's
    // current buffer as the block's MIDI.
    void Process(audio::AudioBufferView output);

    // Queued operations (and, for PadOn, SetPolyphonicMode and SetVelocitySensitive, the
    // audio-thread parameter callbacks).
    void PadOn(int slot, float velocity);
    void PadOff(int slot, float velocity, StopType type);
    void StopAll(bool immediate);
    void SetOutputChannel(int slot, unsigned channel);
    void AddSample(std::shared_ptr<audio::Sample> sample, int slot);
    void RemoveSample(int slot);
    void SetSampleParameter(int slot, audio::StandardSampleDefinition::Parameter id, double value);
    void SetSampleParameter(int slot, ExtendedSampleDefinition::Parameter id, double value);
    void SetKeyboardModeIndex(int pad);
    void SetSync(bool sync);
    void SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map);
    void SetMetronomeTempoMap(std::shared_ptr<const musical_theory::TempoMap> map);
    void SetGlideDuration(double seconds);
    void SetGlideMode(audio::GlideMode mode);
    void SetMomentary(bool momentary);
    void SetPolyphonicMode(bool polyphonic);
    void SetPitchShiftingMethod(audio::PitchShiftingMethod method);
    void SetVelocitySensitive(bool sensitive);
    void Seek(double seconds, bool keepPlayhead);
    void SetMetronomeSlot(int slot);

    audio::Sampler& GetSampler() { return *sampler_; }
    const audio::Sampler& GetSampler() const { return *sampler_; }
    const PendingReportTable& GetReports() const { return reports_; }
    bool IsMomentary() const { return momentary_; }
    bool IsVelocitySensitive() const { return velocitySensitive_; }
    int GetKeyboardModePad() const { return keyboardModePad_; }
    int GetLastPlayingSlot() const { return lastPlayingSlot_; }
    int GetMetronomeSlot() const { return metronomeSlot_; }
    double GetSampleRate() const { return sampleRate_; }

   private:
    // A piece of the block between MIDI events, after the event at its start (when there is one).
    void HandleMidiMessage(const audio::AudioBufferView& output, std::uint64_t start,
                           std::uint64_t count, const MidiEvent* event);
    void HandleNote(const MidiEvent& event);
    void OnVoiceStarted(const std::shared_ptr<audio::Sample>& sample, audio::Voice& voice);
    void OnVoiceEnded(const std::shared_ptr<audio::Sample>& sample, audio::Voice& voice);
    // The playhead of the one active voice when it plays the metronome's slot, else 0.
    double MetronomePosition() const;
    void UpdateGlide();
    float NoteOnGain(float velocity) const;
    float NoteOffGain(float velocity) const;

    SamplerController* controller_;
    MetronomeController* metronome_;
    std::unique_ptr<audio::Sampler> sampler_;
    double sampleRate_ = 0.0;
    bool momentary_ = false;
    bool velocitySensitive_ = true;
    bool playheadMoved_ = false;
    int lastPlayingSlot_ = -1;
    int keyboardModePad_ = -1;
    int metronomeSlot_ = -1;
    std::uint32_t monoVoiceCount_ = 1;
    std::uint32_t polyVoiceCount_ = kPolyphony;
    // Reports to Main: the playing slot, the last note, and one slot per pad for empty-pad notes.
    PendingReportTable reports_;
    PendingReport<Main, int, double>* playingSlice_;
    PendingReport<Main, unsigned, bool>* lastMidiNote_;
    std::array<PendingReport<Main, int, double, bool>*, kPadCount> emptyPads_{};
  };

  // Told at the start of every block, before the queued commands run: what the host transport
  // recorded for the source song (its tempo, a host stop) is applied there, in the block that
  // read it.
  class BlockStartHook {
   public:
    virtual ~BlockStartHook() = default;
    virtual void OnBlockStart() = 0;
  };

  // outputChannelCount stereo buses; the distributor and the metronome are not owned.
  SamplerController(int outputChannelCount, const MidiDistributor& midiDistributor,
                    MetronomeController* metronome);
  ~SamplerController();

  // Message thread: wraps an object handed to the audio half into a shared pointer kept on the
  // keep-alive list, so that its last reference is never released on the audio thread.
  template <typename T>
  std::shared_ptr<T> KeepAlive(std::unique_ptr<T> object) {
    std::shared_ptr<T> shared(std::move(object));
    keepAliveList_.push_front(shared);
    return shared;
  }
  // Message thread (the 40 ms timer): takes back the samples the sampler removed, then releases
  // every entry the list alone still holds.
  void ReleaseUnusedKeepAlives();
  std::size_t GetKeepAliveCount() const;

  // The juce::AudioSource operations of the owner, passed on to the audio half.
  void PrepareToPlay(int samplesPerBlockExpected, double sampleRate);
  void ReleaseResources();
  void GetNextAudioBlock(audio::AudioBufferView output) { audio_.Process(output); }

  // Message thread, before the controller's first block (none: no hook).
  void SetBlockStartHook(BlockStartHook* hook) { blockStartHook_.store(hook); }
  // Whether the controller's engine renders: from PrepareToPlay on, which the shell calls under
  // the audio lock once the engine is installed. Before that, the audio thread runs the blocks of
  // the engine this one replaces, and the controller's audio-thread callbacks must not act.
  bool IsRendering() const { return rendering_.load(std::memory_order_acquire); }

  int GetOutputChannelCount() const { return outputChannelCount_; }
  double GetPlayhead() const { return playhead_.load(); }
  const MidiDistributor& GetMidiDistributor() const { return *midiDistributor_; }
  Audio& GetAudio() { return audio_; }
  Main& GetMain() { return main_; }

 private:
  friend class Audio;

  int outputChannelCount_;
  std::atomic<double> playhead_{0.0};
  std::atomic<BlockStartHook*> blockStartHook_{nullptr};
  std::atomic<bool> rendering_{false};
  const MidiDistributor* midiDistributor_;
  std::forward_list<std::shared_ptr<const void>> keepAliveList_;
  // Main before Audio: the audio half's reports are bound to it.
  Main main_;
  Audio audio_;
};

}  // namespace corvane::quillfin::engine
