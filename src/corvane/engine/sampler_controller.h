#pragma once
// The sampler of one loaded source song: 33 slots (pads 0 ... 31 and the song in 32) played from
// the host's MIDI and from the palette's commands. The owner holds what both halves use (the
// output-channel count, the shared playhead, the MIDI distributor, the keep-alive list) and the
// two halves: Audio on the audio thread, with the sampler, and Main on the message thread, which
// builds the samples, follows the palette, its pads and slices (through one slice connection per
// pad) and carries out Audio's reports, which arrive through "SamplerController.Main".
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
#include <utility>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sample.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/voice_audio_source.h"
#include "corvane/core/noncopyable.h"
#include "corvane/data/action_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_connection.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/data_value.h"
#include "corvane/engine/engine_queues.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/note_names.h"
#include "corvane/engine/pad_stretch_starts.h"
#include "corvane/engine/pending_reports.h"
#include "corvane/engine/thread_segment.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::quillfin {
class PluginParameter;
class PluginParameterAdapter;
}  // namespace corvane::quillfin

namespace corvane::quillfin::model {
class Project;
class Slice;
class SlicePalette;
class SourceSong;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::engine {

class HostTransport;
class MetronomeController;
class SourceSongValues;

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
  // The audio half's report slots: the playing slot, the last note, one empty-pad note and one
  // time-stretch settings report per pad, eight host-caused slice writes per pad and the two
  // host-caused palette and project switches.
  static constexpr std::size_t kReportCapacity = 2 + 2 * kPadCount + 8 * kPadCount + 2;

  class SliceConnection;
  class SourceSongConnection;

  // What the message-thread half binds: the song's decoded audio, its model groups, and the
  // engine's services. The adapter and the host transport may be none (nothing of theirs is
  // bound then).
  struct Bindings {
    std::shared_ptr<audio::AudioCache> audioCache;
    model::SourceSong* sourceSong = nullptr;
    model::SlicePalette* slicePalette = nullptr;
    model::Project* project = nullptr;
    data::DataGroupFactory* groupFactory = nullptr;
    data::ActionList* actionList = nullptr;
    PluginParameterAdapter* parameterAdapter = nullptr;
    HostTransport* hostTransport = nullptr;
  };

  // The message-thread half: builds the samples of the song and of every pad that holds a slice,
  // follows the palette's pads and slices, turns model changes and the palette's pad notices into
  // commands for the audio half, and carries out the audio half's reports on the model.
  class Main : public ThreadSegment, public data::DataConnection {
   public:
    // Hears the audio half's reports as they arrive (before the model does), for tools and tests.
    class Receiver {
     public:
      virtual ~Receiver() = default;
      virtual void ReportPlayingSlice(int slot, double playhead) = 0;
      virtual void PlaceSliceOnEmptyPad(int pad, double position, bool asUndoAction) = 0;
      virtual void SetLastMidiNote(unsigned note, bool isPad) = 0;
    };

    // Unbound: only the queue. Bind connects it to a model.
    Main();
    ~Main() override;

    // Message thread, once, after the audio half exists: connects the model, the host parameters
    // and the transport.
    void Bind(SamplerController& controller, const Bindings& bindings);
    // Lets go of the model at once: handles dropped, groups forgotten, transport listener
    // removed. A detached Main writes nothing into the model again, also when destroyed.
    void Detach();
    // The ordered shut-down (the playing marker and playhead reset, the connections destroyed);
    // the owner runs it before the audio half goes. Nothing after a Detach.
    void Shutdown();
    bool IsBound() const { return sourceSong_ != nullptr; }

    // Run from "SamplerController.Main".
    void ReportPlayingSlice(int slot, double playhead);
    void PlaceSliceOnEmptyPad(int pad, double position, bool asUndoAction);
    void SetLastMidiNote(unsigned note, bool isPad);
    // A bool model value written on behalf of the host, without an undo step.
    void SetModelValue(data::DataValue<bool>* value, bool flag);

    void SetReceiver(Receiver* receiver) { receiver_ = receiver; }
    // The slot last reported as playing; −1 none.
    int GetLastReportedSlice() const { return lastReportedSlice_; }
    SliceConnection& GetSliceConnection(int pad) { return *sliceConnections_.at(pad); }
    std::size_t GetSliceConnectionCount() const { return sliceConnections_.size(); }
    SourceSongValues* GetSourceSongValues() const { return sourceSongValues_; }
    SourceSongConnection* GetSourceSongConnection() const { return songConnection_; }
    model::SourceSong* GetSourceSong() const { return sourceSong_; }
    model::SlicePalette* GetSlicePalette() const { return slicePalette_; }

   private:
    void Connect() override;
    void Disconnect() override;
    void OnPadAdded(data::DataGroup& child);
    void OnSliceAdded(int pad, data::DataGroup& child);
    void OnSliceRemoving(int pad, data::DataGroup& child);
    void OnPadOn(unsigned index, float velocity);
    void OnPadOff(unsigned index, float velocity, bool stopAll);
    void OnPlayingSliceIndexChanged(int index);
    // 32 while the metronome clicks in beatgrid edit mode, else −1; leaving is the metronome
    // group that is being taken out.
    void UpdateMetronomeSlot(const data::DataGroup* leaving = nullptr);
    // The pad's sample as the model holds it now.
    std::shared_ptr<audio::AudioCacheSample> MakePadSample(int pad, const model::Slice& slice);
    void BindHostParameters();
    void BindVoiceParameters();
    // Before the song's connection goes: it hears the host transport no more.
    void RemoveTransportListener();
    PluginParameter* FindParameter(const char* id) const;
    // Runs a trigger parameter's palette command as one undo step of its name.
    void Fire(const char* command, const char* argument, const char* value, const char* undoName);

    Receiver* receiver_ = nullptr;
    std::vector<std::unique_ptr<SliceConnection>> sliceConnections_;
    std::unique_ptr<SourceSongValues> sourceSongConnection_;
    SourceSongValues* sourceSongValues_ = nullptr;
    SourceSongConnection* songConnection_ = nullptr;
    model::SourceSong* sourceSong_ = nullptr;
    model::SlicePalette* slicePalette_ = nullptr;
    model::Project* project_ = nullptr;
    data::DataGroupFactory* groupFactory_ = nullptr;
    data::ActionList* actionList_ = nullptr;
    PluginParameterAdapter* parameterAdapter_ = nullptr;
    HostTransport* hostTransport_ = nullptr;
    SamplerController* controller_ = nullptr;
    int lastReportedSlice_ = -1;
    std::shared_ptr<audio::AudioCache> audioCache_;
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
    // Before processing starts (message thread): one more report slot to Main's queue, for a
    // model write the host causes on the audio thread.
    template <typename Target, typename... Args>
    PendingReport<Target, Args...>& AddReport(void (Target::*function)(Args...), Target* target) {
      return reports_.Add(function, target);
    }
    // The same for a model value the host writes: a newer post replaces the older one also
    // while that waits in the queue.
    template <typename Target, typename... Args>
    LatestValueReport<Target, Args...>& AddLatestReport(void (Target::*function)(Args...),
                                                        Target* target) {
      return reports_.AddLatest(function, target);
    }
    // Audio thread: posts a report into its slot (the latest value wins while it waits).
    template <typename Target, typename... Args, typename... Values>
    void PostReport(PendingReport<Target, Args...>& slot, Values&&... values) {
      reports_.Post(slot, std::forward<Values>(values)...);
    }
    template <typename Target, typename... Args, typename... Values>
    void PostReport(LatestValueReport<Target, Args...>& slot, Values&&... values) {
      reports_.Post(slot, std::forward<Values>(values)...);
    }
    // Audio thread: whether this half has rendered a block yet. Audio-thread parameter callbacks
    // act only from then on, since until the engine of this controller is installed the blocks
    // belong to another one.
    bool HasStarted() const { return started_; }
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
    // At the end of a block in which sample settings may have changed: reports each pad's
    // time-stretch settings that changed, for its start to be made ahead.
    void ReportStretchSettings();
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
    bool started_ = false;
    // Reports to Main: the playing slot, the last note, and one slot per pad for empty-pad notes.
    PendingReportTable reports_;
    PendingReport<Main, int, double>* playingSlice_;
    PendingReport<Main, unsigned, bool>* lastMidiNote_;
    std::array<PendingReport<Main, int, double, bool>*, kPadCount> emptyPads_{};
    // The time-stretch settings reported last per pad, for the sample holding that slot, and the
    // sampler's settings count and the trigger ranges they were read at.
    std::array<
        PendingReport<SamplerController, const audio::StretchStartSlot*, PadStretchSettings>*,
        kPadCount>
        stretchReports_{};
    std::array<const audio::StretchStartSlot*, kPadCount> reportedSlots_{};
    std::array<PadStretchSettings, kPadCount> reportedSettings_{};
    std::uint64_t reportedChanges_ = ~std::uint64_t{0};
    bool triggersChanged_ = false;
  };

  // Told at the start of every block, before the queued commands run: what the host transport
  // recorded for the source song (its tempo, a host stop) is applied there, in the block that
  // read it.
  class BlockStartHook {
   public:
    virtual ~BlockStartHook() = default;
    virtual void OnBlockStart() = 0;
  };

  // outputChannelCount stereo buses; the distributor and the metronome are not owned. Without
  // bindings only the audio side works (Main stays unbound); with them, Main connects the model.
  SamplerController(int outputChannelCount, const MidiDistributor& midiDistributor,
                    MetronomeController* metronome);
  SamplerController(int outputChannelCount, const MidiDistributor& midiDistributor,
                    MetronomeController* metronome, const Bindings& bindings);
  ~SamplerController();

  // A sample of the song's audio over the plug-in's definition, as every slot gets it: minimum
  // attack and release 3 ms, gain 0.5, velocity 100 at gain 1, the tempo map given (or none).
  static std::unique_ptr<audio::AudioCacheSample> MakeSample(
      std::shared_ptr<audio::AudioCache> audioCache,
      std::shared_ptr<const musical_theory::TempoMap> tempoMap);
  // The velocity-gain reference: (100/127)² in single precision.
  static constexpr float kVelocityReference = 0.62f;

  // Message thread: wraps an object handed to the audio half into a shared pointer kept on the
  // keep-alive list, so that its last reference is never released on the audio thread.
  template <typename T>
  std::shared_ptr<T> KeepAlive(std::unique_ptr<T> object) {
    if (!object) return nullptr;
    std::shared_ptr<T> shared(std::move(object));
    keepAliveList_.push_front(shared);
    return shared;
  }
  // The pads' time-stretch starts made ahead: the message-thread half gives every pad sample to it
  // before handing it over; the audio half reports the settings they play with.
  PadStretchStarts& GetStretchStarts() { return stretchStarts_; }
  // Run from "SamplerController.Main": the audio half's time-stretch settings of a pad sample.
  void UpdateStretchStart(const audio::StretchStartSlot* slot, PadStretchSettings settings);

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

  int GetOutputChannelCount() const { return outputChannelCount_; }
  double GetPlayhead() const { return playhead_.load(); }
  const MidiDistributor& GetMidiDistributor() const { return *midiDistributor_; }
  Audio& GetAudio() { return audio_; }
  Main& GetMain() { return main_; }
  // The controller's own sender identity: its playhead and playing-slot writes.
  const data::CallerID& GetCallerId() const { return callerId_; }
  data::ActionList* GetActionList() const { return bindings_.actionList; }
  PluginParameterAdapter* GetParameterAdapter() const { return bindings_.parameterAdapter; }
  const Bindings& GetBindings() const { return bindings_; }

 private:
  friend class Audio;

  int outputChannelCount_;
  Bindings bindings_;
  data::CallerID callerId_;
  std::atomic<double> playhead_{0.0};
  std::atomic<BlockStartHook*> blockStartHook_{nullptr};
  const MidiDistributor* midiDistributor_;
  std::forward_list<std::shared_ptr<const void>> keepAliveList_;
  // Before both halves, so that it goes after them.
  PadStretchStarts stretchStarts_;
  // Main before Audio: the audio half's reports are bound to it.
  Main main_;
  Audio audio_;
};

}  // namespace corvane::quillfin::engine
