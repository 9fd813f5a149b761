#pragma once
// Everything audible of one loaded source song: the sampler controller of its pads and of the
// song itself, the scrub preview chain (the song through the scrubbing source, a fade, the
// one-knob filter and a level, mixed into the main bus while the sampler is faded out), the
// metronome's clicks on the main bus, and the song's auto-set controller. It binds the host's
// PLAY_MODE to the palette's "Momentary" both ways.
//
// The engine lives on the message thread and observes the model; its audio half, Audio, lives on
// the audio thread and is reached through "AudioEngine.Audio". The audio half has a flag of its
// own: a block tries it once and renders silence when it is held, and preparation and release,
// which may come on any thread but the audio thread, spin for it, so neither ever meets a block.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/signal/combo_filter.h"
#include "corvane/audio/signal/gain_ramp.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_connection.h"
#include "corvane/engine/audio_engine_base.h"
#include "corvane/engine/auto_set_controller.h"
#include "corvane/engine/cache_audio_source.h"
#include "corvane/engine/metronome_controller.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/engine/scrubbing_audio_source.h"
#include "corvane/engine/thread_segment.h"

namespace corvane::data {
class ActionList;
class DataGroupFactory;
}  // namespace corvane::data

namespace corvane::quillfin {
class PluginParameter;
class PluginParameterAdapter;
}  // namespace corvane::quillfin

namespace corvane::quillfin::model {
class Metronome;
class Project;
class SlicePalette;
class SourceSong;
}  // namespace corvane::quillfin::model

namespace corvane::quillfin::engine {

class HostTransport;

class AudioEngine : public juce::AudioSource, public data::DataConnection, public AudioEngineBase {
 public:
  // Runs its argument on the message thread while block processing is held off; may refuse.
  using RunWithAudioLock = std::function<void(std::function<void()>)>;

  class Audio : public ThreadSegment {
   public:
    struct ScrubbingParameters {
      double gain = 1.0;                 // linear preview level, from the followed slice
      double filterFrequency = 1166.19;  // Hz, the followed slice's filter
      double position = 0.0;             // seconds, where scrubbing starts
    };

    // A full swing of the output and preview fades takes 3 ms.
    static constexpr double kRampRate = 1000.0 / 3.0;
    // The preview's fixed level under the slice's own (−9 dB).
    static constexpr double kPreviewLevel = 0.355;

    Audio(const std::shared_ptr<audio::AudioCache>& cache,
          const MetronomeController::Sounds& sounds);
    ~Audio();

    // Not on the audio thread: both wait for a block in progress to end.
    void Prepare(int samplesPerBlock, double sampleRate);
    void Release();
    // Audio thread: one block over every output channel. Silent while unprepared or while
    // Prepare or Release runs; longer blocks than prepared take the preview in pieces.
    void Process(audio::AudioBufferView output);

    // Queued from the message thread.
    void SetScrubbing(bool on, ScrubbingParameters parameters);
    void SetScrubPosition(double seconds);

    // Replaces the sampler controller (deleting the previous one): only while no block runs.
    void SetSamplerController(std::unique_ptr<SamplerController> controller);
    SamplerController* GetSamplerController() const { return samplerController_.get(); }

    MetronomeController& GetMetronomeController() { return metronomeController_; }
    ScrubbingAudioSource& GetScrubbingSource() { return scrubbingSource_; }
    const audio::GainRamp& GetOutputRamp() const { return outputRamp_; }
    const audio::GainRamp& GetPreviewRamp() const { return previewRamp_; }
    const audio::ComboFilter& GetPreviewFilter() const { return previewFilter_; }
    double GetPreviewGain() const { return previewGain_; }
    bool IsScrubbing() const { return scrubbing_; }
    bool IsSamplerMuted() const { return samplerMuted_; }
    bool IsPrepared() const { return prepared_; }

   private:
    class FlagHold;
    // The preview over frames [first, first + count) of the output (count at most the preview
    // buffer's length), mixed into the main bus.
    void RenderPreview(const audio::AudioBufferView& output, std::uint64_t first,
                       std::uint64_t count);

    CacheAudioSource cacheSource_;
    MetronomeController metronomeController_;
    std::unique_ptr<SamplerController> samplerController_;
    bool samplerMuted_ = false;
    audio::GainRamp outputRamp_;
    ScrubbingAudioSource scrubbingSource_;
    audio::GainRamp previewRamp_;
    audio::ComboFilter previewFilter_;
    double previewGain_ = 1.0;
    bool scrubbing_ = false;
    std::unique_ptr<juce::AudioBuffer<float>> previewBuffer_;
    bool prepared_ = false;
    std::atomic<int> flag_{0};
  };

  AudioEngine(RunWithAudioLock runWithAudioLock, int outputChannelCount,
              std::shared_ptr<audio::AudioCache> audioCache, model::Project& project,
              data::DataGroupFactory& groupFactory, HostTransport& hostTransport,
              PluginParameterAdapter& parameterAdapter, MidiDistributor& midiDistributor,
              data::ActionList& actionList, MetronomeController::Sounds metronomeSounds);
  ~AudioEngine() override;

  // juce::AudioSource, and the processor's calls (AudioEngineBase).
  void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
  void releaseResources() override;
  void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;
  void getNextAudioBlock(audio::AudioBufferView output) override;

  bool HasSamplerController() const override;
  void FlushSamplerControllerMain() override;
  int GetPlayingSlice() const override;
  double GetPublishedPlayhead() const override;
  const data::CallerID& GetSamplerCallerID() const override;
  void ReleaseHandedBackBuffers() override;
  void FlushMetronomeControllerMain() override;

  void Connect() override;
  void Disconnect() override;

  Audio& GetAudio() { return *audio_; }
  const data::CallerID& GetCallerId() const { return callerId_; }
  model::SourceSong* GetSourceSong() const { return sourceSong_; }
  model::SlicePalette* GetSlicePalette() const { return slicePalette_; }
  AutoSetController* GetAutoSetController() const { return autoSetController_.get(); }

  // The scrubbing parameters for the song's present state (which pad the preview follows).
  Audio::ScrubbingParameters GatherScrubbingParameters() const;

 private:
  class BeatWriter;

  void OnIsScrubbingChanged(bool on);
  void OnPlayheadPositionChanged(double seconds);
  void OnSlicePaletteChanged(model::SlicePalette& palette, bool added);
  void OnMetronomeChanged(model::Metronome& metronome, bool added);
  void OnPlayModeChanged(float newValue, float oldValue);
  void OnMomentaryChanged(bool momentary);
  std::unique_ptr<SamplerController> CreateSamplerController(model::SlicePalette& palette);

  std::unique_ptr<Audio> audio_;
  data::CallerID callerId_;
  RunWithAudioLock runWithAudioLock_;
  std::shared_ptr<audio::AudioCache> audioCache_;
  int outputChannelCount_;
  HostTransport* hostTransport_;
  PluginParameterAdapter* parameterAdapter_;
  model::SlicePalette* slicePalette_ = nullptr;
  model::Project* project_;
  model::SourceSong* sourceSong_ = nullptr;
  data::DataGroupFactory* groupFactory_;
  MidiDistributor* midiDistributor_;
  data::ActionList* actionList_;
  std::unique_ptr<AutoSetController> autoSetController_;
  std::unique_ptr<BeatWriter> beatWriter_;
  PluginParameter* playMode_ = nullptr;
  // Set while the constructor connects: the audio half is not reachable by blocks yet.
  bool constructing_ = false;
  // The last preparation, for a sampler controller made later.
  std::atomic<int> preparedBlock_{0};
  std::atomic<double> preparedRate_{0.0};
};

}  // namespace corvane::quillfin::engine
