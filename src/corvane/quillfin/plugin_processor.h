#pragma once
// The object the framework's VST2 wrapper builds for every plug-in instance: it declares the
// output buses, owns the instance's model and the current audio engine, renders the host's
// blocks, runs the 40 ms message-thread timer and answers the host's state and vendor requests.
//
// Threads on Linux: the wrapper runs its own message thread, and the host's thread is the
// message thread only inside VSTPluginMain, editor calls and effEditIdle. "The message thread"
// here is whichever thread holds the framework's message manager; host entries that touch the
// model take its lock when they arrive elsewhere. processBlock never does: it tries the audio
// flag once and renders silence when the message thread holds it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <juce_audio_processors/juce_audio_processors.h>

#include "corvane/data/data_connection.h"
#include "corvane/engine/audio_engine_base.h"
#include "corvane/engine/host_transport.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/model/instance_model.h"
#include "corvane/quillfin/host_identity.h"
#include "corvane/quillfin/host_parameters.h"
#include "corvane/quillfin/instance_prompt.h"
#include "corvane/quillfin/resources/resource_audio.h"
#include "corvane/quillfin/song/source_song_loader.h"
#include "corvane/quillfin/vendor_opcode.h"

namespace corvane::quillfin::engine {
class ProjectController;
}
namespace corvane::quillfin::model {
class Project;
}

namespace corvane::quillfin {

class Application;

class PluginProcessor : public juce::AudioProcessor,
                        private juce::Timer,
                        public juce::VSTCallbackHandler,
                        private SourceSongLoader::EngineHost {
 public:
  static constexpr int kTimerPeriodMs = 40;

  explicit PluginProcessor(HostIdentity host);
  ~PluginProcessor() override;

  // The buses a host of this kind gets: 16 under Live and Logic ("main", "2" … "16"), else 17
  // ("main", "1" … "16"); stereo, no inputs.
  static BusesProperties MakeBuses(HostKind kind);

  const juce::String getName() const override;
  void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
  void releaseResources() override;
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  using juce::AudioProcessor::processBlock;

  double getTailLengthSeconds() const override { return 0.0; }
  bool acceptsMidi() const override { return true; }
  bool producesMidi() const override { return false; }
  bool hasEditor() const override { return true; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, const juce::String&) override {}

  juce::AudioProcessorEditor* createEditor() override;

  void getStateInformation(juce::MemoryBlock& destination) override;
  void setStateInformation(const void* data, int sizeInBytes) override;

  bool isBusesLayoutSupported(const BusesLayout& layout) const override;

  // effVendorSpecific: index 'Crvn' goes to the vendor requests.
  juce::pointer_sized_int handleVstManufacturerSpecific(juce::int32 index,
                                                        juce::pointer_sized_int value, void* ptr,
                                                        float opt) override;

  // Message thread: runs fn while holding the audio flag, so no block renders meanwhile. Off the
  // message thread, or nested in another call, fn is dropped unrun.
  void RunWithAudioLock(std::function<void()> fn);
  // Message thread: installs the engine (prepared with the last block size and rate) or, given
  // none, removes the current one; the old engine is deleted under the audio flag.
  void SetAudioEngine(std::unique_ptr<engine::AudioEngineBase> engine);
  bool HasAudioEngine() const { return engine_ != nullptr; }

  // Whether the calling thread is the message thread or holds its lock.
  static bool IsMessageThread();
  // Runs fn on the message thread, waiting for it there when called from another thread; runs
  // it in place on the message thread, without a message manager, or when the message thread
  // drops the call.
  static void WithMessageThread(const std::function<void()>& fn);

  const HostIdentity& GetHost() const { return host_; }
  model::InstanceModel& GetModel() { return *model_; }
  // The instance's services: operation queue, metadata store, audio cache, settings.
  Application& GetApplication() { return *application_; }
  engine::MidiDistributor& GetMidiDistributor() { return midiDistributor_; }
  engine::HostTransport& GetHostTransport() { return *hostTransport_; }
  engine::ProjectController* GetProjectController() const { return projectController_.get(); }
  VendorOpcode& GetVendorOpcode() { return vendor_; }
  // The host-automatable parameters and their bridge to the model.
  HostParameters& GetHostParameters() { return *parameters_; }
  PluginParameterAdapter& GetParameterAdapter() { return parameters_->GetAdapter(); }
  // What the instance asks of the user (the framework's boxes, or a host's scripted answers).
  InstancePrompt& GetPrompt() { return prompt_; }
  // Loads, relocates and analyses the project's source song and has its engine built.
  SourceSongLoader& GetSourceSongLoader() { return *loader_; }
  // The metronome's clicks every engine plays, loaded once from the program's resources.
  const MetronomeSounds& GetMetronomeSounds() const { return metronomeSounds_; }
  // The last block size and sample rate the framework gave.
  int GetBlockSize() const { return blockSize_.load(); }
  double GetSampleRate() const { return sampleRate_.load(); }

  // One tick of the 40 ms timer (public for tests that step it by hand).
  void RunTimerSteps();

 private:
  void timerCallback() override;
  void RegisterVendorRequests();
  // The loader's engine: built over the application's current audio cache for the project.
  void InstallAudioEngine(model::Project& project) override;
  void RemoveAudioEngine() override;
  // 'DGet': a group's text from the tree serializer, or a value's {"name", "data"}; none when
  // the endpoint names nothing.
  std::optional<std::string> ReadEndpoint(std::string_view endpoint);
  void ProjectAdded(model::Project& project);
  void ProjectRemoved();
  // The block's MIDI that found the flag held, kept for the next block that takes it.
  void KeepMidi(const juce::MidiBuffer& midi);
  const juce::MidiBuffer& MidiWithKept(const juce::MidiBuffer& midi);

  HostIdentity host_;
  std::unique_ptr<model::InstanceModel> model_;
  std::unique_ptr<Application> application_;
  // The data server is asked for at the first prepare only.
  std::once_flag dataServerStart_;
  // Outlives the model: the processor deletes the model tree first.
  std::unique_ptr<HostParameters> parameters_;
  data::DataConnection connection_;
  std::unique_ptr<engine::ProjectController> projectController_;
  engine::MidiDistributor midiDistributor_;
  std::unique_ptr<engine::HostTransport> hostTransport_;
  VendorOpcode vendor_;
  InstancePrompt prompt_;
  MetronomeSounds metronomeSounds_;
  std::unique_ptr<SourceSongLoader> loader_;

  std::unique_ptr<engine::AudioEngineBase> engine_;
  std::atomic<std::int32_t> audioFlag_{0};
  bool insideAudioLock_ = false;
  std::atomic<int> blockSize_{0};
  std::atomic<double> sampleRate_{0.0};

  // MIDI kept while the flag was held: preallocated, never grown on the audio thread.
  static constexpr int kKeptMidiBytes = 32 * 1024;
  juce::MidiBuffer keptMidi_;
  juce::MidiBuffer mergedMidi_;
  int keptMidiBytes_ = 0;
};

}  // namespace corvane::quillfin
