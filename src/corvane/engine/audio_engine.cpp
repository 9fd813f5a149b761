/*
 * Couples the song's data groups to a renderer that mixes the sampler, a scrubbing preview and the
 * metronome clicks. Changes in the song arrive as callbacks on AudioEngine, which gathers plain
 * values and pushes them to the Audio half, where Process flushes the queue at the start of a
 * block. Replacing the sampler controller goes through runWithAudioLock_ instead, except during
 * construction. Prepare, Release and Process exclude one another through one atomic flag, and
 * blocks are silent until a Prepare with a positive size and rate has succeeded. The data groups
 * are borrowed, so the callbacks and the pointers into them must be dropped before the groups go.
 */
#include "corvane/engine/audio_engine.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "corvane/data/action_list.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/engine/plugin_parameter_definition.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::engine {
namespace {

constexpr int kNotPlaying = -1;

// The filter's knob for a low-pass frequency: its place between 80 Hz and 17 kHz on a log scale.
double KnobOf(double frequency) {
  // 80 Hz gives 0 and 17 kHz gives 1; their geometric mean, about 1166 Hz, gives 0.5.
  const double knob = (std::log10(frequency) - std::log10(audio::ComboFilter::kLowPassMinHz)) /
                      (std::log10(audio::ComboFilter::kLowPassMaxHz) -
                       std::log10(audio::ComboFilter::kLowPassMinHz));
  // A frequency of zero or below makes the logarithm infinite or NaN, and NaN would pass through
  // clamp unchanged, so such input takes the middle of the knob.
  return std::isfinite(knob) ? std::clamp(knob, 0.0, 1.0) : 0.5;
}

}  // namespace

// Holds the audio half's flag: spinning for it (Prepare, Release) or trying it once (a block).
class AudioEngine::Audio::FlagHold {
 public:
  // Acquire here pairs with the release in the destructor, so the new holder sees all that the
  // previous one wrote. Yielding lets that holder run while this thread waits.
  explicit FlagHold(std::atomic<int>& flag) : flag_(&flag) {
    while (flag_->exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
    held_ = true;
  }
  FlagHold(std::atomic<int>& flag, std::try_to_lock_t) : flag_(&flag) {
    // When another holder has the flag, writing 1 over 1 changes nothing, and held_ stays false.
    held_ = flag_->exchange(1, std::memory_order_acquire) == 0;
  }
  ~FlagHold() {
    // A failed try must not clear the flag, or it would let a third party in beside the real
    // holder.
    if (held_) flag_->store(0, std::memory_order_release);
  }
  bool Held() const { return held_; }

 private:
  std::atomic<int>* flag_;
  bool held_ = false;
};

// Writes the metronome's beat into the song's metronome group, as a report of the audio side:
// recording paused.
class AudioEngine::BeatWriter : public MetronomeController::Main::BeatReceiver {
 public:
  BeatWriter(model::Metronome& metronome, const data::CallerID& caller,
             data::ActionList* actionList)
      : metronome_(&metronome), caller_(&caller), actionList_(actionList) {}
  void SetBeat(int beat) override {
    const data::ScopedRecordingPause pause(actionList_);
    metronome_->beat.Set(beat, caller_);
  }

 private:
  // All three pointers are borrowed; the engine destroys the writer when the metronome group is
  // removed or on Disconnect.
  model::Metronome* metronome_;
  const data::CallerID* caller_;
  data::ActionList* actionList_;
};

// ---- Audio ----

AudioEngine::Audio::Audio(const std::shared_ptr<audio::AudioCache>& cache,
                          const MetronomeController::Sounds& sounds)
    : ThreadSegment(kAudioEngineAudioQueue),
      cacheSource_(cache.get()),
      metronomeController_(sounds),
      scrubbingSource_(&cacheSource_, cache != nullptr ? cache->GetSampleRate() : 0.0) {}

AudioEngine::Audio::~Audio() = default;

// Waits for a running block to end; a block that starts meanwhile gets silence instead of waiting.
void AudioEngine::Audio::Prepare(int samplesPerBlock, double sampleRate) {
  const FlagHold hold(flag_);
  // At least one frame, because Process steps through the block by this buffer's length and a step
  // of zero would never end.
  const int frames = std::max(samplesPerBlock, 1);
  previewBuffer_ = std::make_unique<juce::AudioBuffer<float>>(2, frames);
  if (samplerController_ != nullptr) samplerController_->PrepareToPlay(frames, sampleRate);
  for (audio::GainRamp* ramp : {&outputRamp_, &previewRamp_}) {
    ramp->SetSampleRate(sampleRate);
    ramp->Stop();
  }
  scrubbingSource_.prepareToPlay(frames, sampleRate);
  previewFilter_.Prepare(static_cast<std::uint64_t>(frames), sampleRate);
  metronomeController_.GetAudio().Prepare(static_cast<std::uint64_t>(frames), sampleRate);
  // A size or rate of zero or below still prepares the parts, but leaves Process giving silence.
  prepared_ = samplesPerBlock > 0 && sampleRate > 0.0;
}

void AudioEngine::Audio::Release() {
  const FlagHold hold(flag_);
  // Process uses previewBuffer_ without a null check and relies on prepared_ being false whenever
  // the buffer is gone.
  prepared_ = false;
  previewBuffer_.reset();
  if (samplerController_ != nullptr) samplerController_->ReleaseResources();
  outputRamp_.Stop();
  previewRamp_.Stop();
  scrubbingSource_.releaseResources();
  metronomeController_.GetAudio().Release();
}

void AudioEngine::Audio::Process(audio::AudioBufferView output) {
  // Tries once so that the audio thread does not wait for Prepare or Release. Messages queued for
  // this half stay there until a block that gets the flag.
  const FlagHold hold(flag_, std::try_to_lock);
  if (!hold.Held()) {
    output.Clear();
    return;
  }
  // Runs the pushed SetScrubbing and SetScrubPosition calls on this thread. It comes before the
  // prepared_ test, so the queue is also emptied by blocks that end up silent.
  Flush();
  const std::uint64_t frames = output.GetNumFrames();
  if (!prepared_) {
    output.Clear();
    return;
  }
  if (samplerController_ != nullptr) {
    // The sampler is muted only after the fade-out has ended, so the fade still has sound to work
    // on. When scrubbing stops, mute turns false in the same block, so the fade-in has sound from
    // its start.
    const bool mute = scrubbing_ && !outputRamp_.IsRunning();
    if (mute != samplerMuted_) {
      samplerController_->GetAudio().GetSampler().GetMixer().SetMuted(mute);
      samplerMuted_ = mute;
    }
    // Called while muted too; the mute is a setting of the mixer, not a skipped render.
    samplerController_->GetNextAudioBlock(output);
  }
  // The silent marks were the caller's, before the controller wrote (it keeps its own): the
  // preview is added from here on.
  output.SetSilentMask(0);
  outputRamp_.Apply(output, 0, frames);
  // A block longer than the prepared size is rendered in pieces: 1200 frames with a 512-frame
  // buffer go as 512, 512 and 176.
  const std::uint64_t piece = static_cast<std::uint64_t>(previewBuffer_->getNumSamples());
  for (std::uint64_t first = 0; first < frames; first += piece)
    RenderPreview(output, first, std::min(piece, frames - first));
  // The clicks on the main bus, not faded, filtered or levelled with the preview.
  metronomeController_.GetAudio().Process(audio::AudioBufferView::ChannelRange(output, 0, 2));
}

// Renders count frames of the preview into the start of previewBuffer_ and mixes them into output
// from frame first on. The count must not exceed the buffer's length, which the caller ensures by
// cutting the block.
void AudioEngine::Audio::RenderPreview(const audio::AudioBufferView& output, std::uint64_t first,
                                       std::uint64_t count) {
  juce::AudioBuffer<float>& buffer = *previewBuffer_;
  const int n = static_cast<int>(count);
  // Source, ramp and filter run even when the level is zero, so they keep pace with the output.
  scrubbingSource_.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, n));
  audio::AudioBufferView preview(buffer.getArrayOfWritePointers(), 2, count);
  previewRamp_.Apply(preview, 0, count);
  previewFilter_.Process(preview);
  const float level = static_cast<float>(previewGain_ * kPreviewLevel);
  // The exact comparisons pick out the two levels that need no multiplication: zero clears, one
  // leaves the samples alone.
  if (level == 0.0f) {
    preview.Clear();
  } else if (level != 1.0f) {
    for (int c = 0; c < 2; ++c) buffer.applyGain(c, 0, n, level);
  }
  if (count == 0) return;
  // An output with one channel gets only the preview's first channel; channels after the second
  // get none.
  const std::uint64_t channels = std::min<std::uint64_t>(2, output.GetNumChannels());
  for (std::uint64_t c = 0; c < channels; ++c) {
    float* to = output.GetChannel(c) + first;
    const float* from = buffer.getReadPointer(static_cast<int>(c));
    // A channel marked silent takes a copy instead of a sum, so what its memory held does not
    // matter.
    if (output.IsChannelSilent(c)) {
      std::copy_n(from, count, to);
    } else {
      audio::AddSamples(to, from, count);
    }
  }
}

// Crossfades between the normal output and the preview. Runs on the audio side when Process
// flushes the queue, so it may touch the ramps, the source and the filter without a lock of its
// own.
void AudioEngine::Audio::SetScrubbing(bool on, ScrubbingParameters parameters) {
  scrubbing_ = on;
  // Each fade starts from the gain reached so far, read before Stop. Switching off with the output
  // at 0.3 and the preview at 0.7 fades them to 1 and 0 from there, without a jump.
  const double outputFrom = outputRamp_.GetCurrentGain();
  outputRamp_.Stop();
  outputRamp_.StartByRate(kRampRate, outputFrom, on ? 0.0 : 1.0);
  const double previewFrom = previewRamp_.GetCurrentGain();
  previewRamp_.Stop();
  previewRamp_.StartByRate(kRampRate, previewFrom, on ? 1.0 : 0.0);
  // When scrubbing ends, the source, filter and gain keep their values, so the preview fades out
  // with the sound it had.
  if (!on) return;
  scrubbingSource_.Restart(parameters.position);
  previewFilter_.SetTargetKnob(KnobOf(parameters.filterFrequency));
  previewFilter_.Reset();
  previewGain_ = parameters.gain;
}

void AudioEngine::Audio::SetScrubPosition(double seconds) {
  scrubbingSource_.SetTargetPosition(seconds);
}

// The previous controller is destroyed by this assignment, so the caller must keep blocks from
// running meanwhile.
void AudioEngine::Audio::SetSamplerController(std::unique_ptr<SamplerController> controller) {
  samplerController_ = std::move(controller);
  // Describes the new controller, which has not been muted yet. If scrubbing is on and the fade is
  // over, the next block sees the difference and mutes it.
  samplerMuted_ = false;
}

// ---- AudioEngine ----

AudioEngine::AudioEngine(RunWithAudioLock runWithAudioLock, int outputChannelCount,
                         std::shared_ptr<audio::AudioCache> audioCache, model::Project& project,
                         data::DataGroupFactory& groupFactory, HostTransport& hostTransport,
                         PluginParameterAdapter& parameterAdapter, MidiDistributor& midiDistributor,
                         data::ActionList& actionList, MetronomeController::Sounds metronomeSounds)
    : audio_(std::make_unique<Audio>(audioCache, metronomeSounds)),
      runWithAudioLock_(std::move(runWithAudioLock)),
      audioCache_(std::move(audioCache)),
      outputChannelCount_(outputChannelCount),
      hostTransport_(&hostTransport),
      parameterAdapter_(&parameterAdapter),
      project_(&project),
      groupFactory_(&groupFactory),
      midiDistributor_(&midiDistributor),
      actionList_(&actionList) {
  // Without a source song the engine still exists, but Connect registers nothing, so no sampler
  // controller is made.
  sourceSong_ = project.GetChildGroup<model::SourceSong>();
  if (sourceSong_ != nullptr) {
    autoSetController_ = std::make_unique<AutoSetController>(*sourceSong_);
    autoSetController_->Connect();
  }
  // Tells OnSlicePaletteChanged that a palette reported from within Connect can be handed over
  // without the audio lock.
  constructing_ = true;
  Connect();
  constructing_ = false;
}

AudioEngine::~AudioEngine() {
  // Callbacks capture this, so they go before any member is destroyed.
  Disconnect();
  autoSetController_.reset();
}

void AudioEngine::Connect() {
  if (sourceSong_ == nullptr) return;
  sourceSong_->isScrubbing.AddCallback(
      HandlesOf(sourceSong_), [this](const bool& on) { OnIsScrubbingChanged(on); }, &callerId_);
  sourceSong_->playheadPosition.AddCallback(
      HandlesOf(sourceSong_), [this](const double& seconds) { OnPlayheadPositionChanged(seconds); },
      &callerId_);
  ConnectChildGroups<model::SlicePalette>(
      *sourceSong_,
      [this](model::SlicePalette& palette, bool added) { OnSlicePaletteChanged(palette, added); });
  ConnectChildGroups<model::Metronome>(
      *sourceSong_,
      [this](model::Metronome& metronome, bool added) { OnMetronomeChanged(metronome, added); });
}

void AudioEngine::Disconnect() {
  // The metronome controller holds a plain pointer to the beat writer, so it must let go before
  // the writer is destroyed.
  audio_->GetMetronomeController().GetMain().SetMetronomeGroup(nullptr);
  beatWriter_.reset();
  // The handles are grouped by the data group they were added for. Those of the palette include
  // the play mode parameter's callback, which OnSlicePaletteChanged files under it.
  if (slicePalette_ != nullptr) DropHandles(slicePalette_);
  if (sourceSong_ != nullptr) DropHandles(sourceSong_);
  Handles().clear();
}

// Collects what the preview needs as plain values, so that the audio side does not read the data
// groups. The slice followed is that of the playing pad, else that of the last selected pad.
AudioEngine::Audio::ScrubbingParameters AudioEngine::GatherScrubbingParameters() const {
  Audio::ScrubbingParameters parameters;
  const model::Slice* slice = nullptr;
  if (slicePalette_ != nullptr) {
    int pad = slicePalette_->playingSliceIndex.Get();
    if (pad == kNotPlaying) {
      // The last entry counts: with pads {2, 5} selected and none playing, pad 5 is followed.
      const std::vector<int>& selected = slicePalette_->selectedSlices.Get();
      pad = selected.empty() ? kNotPlaying : selected.back();
    }
    // Must come before the cast: -1 as unsigned would be 4294967295.
    if (pad >= 0 && pad < static_cast<int>(model::SlicePalette::kPadCount)) {
      const model::SlicePad* slicePad = slicePalette_->GetSlicePad(static_cast<unsigned>(pad));
      if (slicePad != nullptr) slice = slicePad->GetSlice();
    }
  }
  if (slice != nullptr) {
    // Decibels to a linear factor: 0 gives 1, -6 gives about 0.5, 20 gives 10.
    parameters.gain = std::pow(10.0, 0.05 * slice->level.Get());
    parameters.filterFrequency = slice->filterFrequency.Get();
  } else if (const auto* prototype =
                 dynamic_cast<const model::Slice*>(groupFactory_->GetPrototype("slice"))) {
    // No pad followed, or an empty one: the slice group's defaults.
    parameters.gain = std::pow(10.0, 0.05 * prototype->level.GetDefault());
    parameters.filterFrequency = prototype->filterFrequency.GetDefault();
  }
  if (sourceSong_ != nullptr) parameters.position = sourceSong_->playheadPosition.Get();
  return parameters;
}

void AudioEngine::OnIsScrubbingChanged(bool on) {
  // The parameters are gathered at the time of the change, also when switching off, where
  // SetScrubbing ignores them.
  audio_->Push(&Audio::SetScrubbing, audio_.get(), on, GatherScrubbingParameters());
}

void AudioEngine::OnPlayheadPositionChanged(double seconds) {
  // Playhead moves outside scrubbing are not sent; the position to start from travels with
  // SetScrubbing instead.
  if (sourceSong_ != nullptr && sourceSong_->isScrubbing.Get())
    audio_->Push(&Audio::SetScrubPosition, audio_.get(), seconds);
}

// Apart from the shared audio cache, the bindings are plain pointers to objects the engine does
// not own, hence the Detach when the palette is removed.
std::unique_ptr<SamplerController> AudioEngine::CreateSamplerController(
    model::SlicePalette& palette) {
  SamplerController::Bindings bindings;
  bindings.audioCache = audioCache_;
  bindings.sourceSong = sourceSong_;
  bindings.slicePalette = &palette;
  bindings.project = project_;
  bindings.groupFactory = groupFactory_;
  bindings.actionList = actionList_;
  bindings.parameterAdapter = parameterAdapter_;
  bindings.hostTransport = hostTransport_;
  return std::make_unique<SamplerController>(outputChannelCount_, *midiDistributor_,
                                             &audio_->GetMetronomeController(), bindings);
}

void AudioEngine::OnSlicePaletteChanged(model::SlicePalette& palette, bool added) {
  if (!added) {
    // With both pointers null, a late play mode or momentary change does nothing, and the
    // scrubbing parameters fall back to the slice defaults.
    slicePalette_ = nullptr;
    playMode_ = nullptr;
    // The controller lets go of the palette and the song at once, even if the deletion below is
    // refused and it stays until the engine goes.
    if (SamplerController* controller = audio_->GetSamplerController())
      controller->GetMain().Detach();
    runWithAudioLock_([this] { audio_->SetSamplerController(nullptr); });
    return;
  }
  std::unique_ptr<SamplerController> controller = CreateSamplerController(palette);
  if (constructing_) {
    // Not reachable by blocks yet: handed over directly, prepared with the engine.
    audio_->SetSamplerController(std::move(controller));
  } else {
    // The engine may be rendering: prepare the new controller now, hand it over under the lock.
    if (preparedBlock_.load() > 0)
      controller->PrepareToPlay(preparedBlock_.load(), preparedRate_.load());
    // A lambda that captures a unique_ptr cannot be copied; the shared holder makes it copyable.
    // If the call is refused, the controller is destroyed with the last copy of the lambda.
    auto shared = std::make_shared<std::unique_ptr<SamplerController>>(std::move(controller));
    runWithAudioLock_([this, shared] { audio_->SetSamplerController(std::move(*shared)); });
  }
  slicePalette_ = &palette;
  // May be null, in which case the palette's momentary value has no parameter to follow or to
  // write.
  playMode_ = parameterAdapter_->GetParameter(parameter_id::kPlayMode);
  if (playMode_ != nullptr) {
    // Asks for the main thread because the callback writes to the palette's data.
    playMode_->AddCallback(
        HandlesOf(&palette),
        [this](float newValue, float oldValue) { OnPlayModeChanged(newValue, oldValue); },
        PluginParameter::CallbackThread::Main);
  }
  palette.momentary.AddCallback(
      HandlesOf(&palette), [this](const bool& momentary) { OnMomentaryChanged(momentary); },
      &callerId_);
}

void AudioEngine::OnMetronomeChanged(model::Metronome& metronome, bool added) {
  MetronomeController::Main& main = audio_->GetMetronomeController().GetMain();
  if (added) {
    beatWriter_ = std::make_unique<BeatWriter>(metronome, callerId_, actionList_);
    main.SetMetronomeGroup(beatWriter_.get());
  } else {
    // The reverse of the order above: the controller drops its pointer first, then the writer is
    // destroyed.
    main.SetMetronomeGroup(nullptr);
    beatWriter_.reset();
  }
}

void AudioEngine::OnPlayModeChanged(float newValue, float) {
  if (slicePalette_ == nullptr) return;
  // A host write: recording paused (only by this call if it was not paused), so it leaves no
  // undo step and the other controllers still derive their values from it.
  const data::ScopedRecordingPause pause(actionList_);
  // Exactly 0.5 counts as off. OnMomentaryChanged writes 0 or 1, which read back here as the same
  // state.
  slicePalette_->momentary.Set(newValue > 0.5f, &callerId_);
}

void AudioEngine::OnMomentaryChanged(bool momentary) {
  if (playMode_ != nullptr) playMode_->SetValue(momentary ? 1.0f : 0.0f);
}

void AudioEngine::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
  // Kept so that a controller made later, for a palette added while the engine runs, can be
  // prepared with the same values before it is handed over.
  preparedBlock_.store(samplesPerBlockExpected);
  preparedRate_.store(sampleRate);
  audio_->Prepare(samplesPerBlockExpected, sampleRate);
}

void AudioEngine::releaseResources() { audio_->Release(); }

void AudioEngine::getNextAudioBlock(const juce::AudioSourceChannelInfo& block) {
  // The pointers already include startSample, so Process counts its frames from zero. Channels
  // beyond kMaxChannels are left as they were.
  float* channels[audio::AudioBufferView::kMaxChannels] = {};
  const int count = std::min(block.buffer->getNumChannels(),
                             static_cast<int>(audio::AudioBufferView::kMaxChannels));
  for (int c = 0; c < count; ++c) channels[c] = block.buffer->getWritePointer(c, block.startSample);
  audio_->Process(audio::AudioBufferView(
      channels, static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(block.numSamples),
      block.buffer->hasBeenCleared() ? audio::AudioBufferView::kAllSilent : 0));
}

void AudioEngine::getNextAudioBlock(audio::AudioBufferView output) { audio_->Process(output); }

bool AudioEngine::HasSamplerController() const { return audio_->GetSamplerController() != nullptr; }

// Does nothing while there is no palette, since the controller exists only alongside one.
void AudioEngine::FlushSamplerControllerMain() {
  if (SamplerController* controller = audio_->GetSamplerController()) controller->GetMain().Flush();
}

int AudioEngine::GetPlayingSlice() const {
  const SamplerController* controller = audio_->GetSamplerController();
  // GetMain needs a non-const controller; only the last reported index is read through the cast.
  return controller != nullptr
             ? const_cast<SamplerController*>(controller)->GetMain().GetLastReportedSlice()
             : kNotPlaying;
}

double AudioEngine::GetPublishedPlayhead() const {
  const SamplerController* controller = audio_->GetSamplerController();
  return controller != nullptr ? controller->GetPlayhead() : 0.0;
}

// Which id this is depends on whether a controller exists, so a caller should ask again after the
// palette changes.
const data::CallerID& AudioEngine::GetSamplerCallerID() const {
  const SamplerController* controller = audio_->GetSamplerController();
  return controller != nullptr ? controller->GetCallerId() : callerId_;
}

void AudioEngine::ReleaseHandedBackBuffers() {
  if (SamplerController* controller = audio_->GetSamplerController())
    controller->ReleaseUnusedKeepAlives();
}

// Needs no null check: the metronome controller is part of the audio half and lives as long as it.
void AudioEngine::FlushMetronomeControllerMain() {
  audio_->GetMetronomeController().GetMain().Flush();
}

}  // namespace corvane::quillfin::engine
