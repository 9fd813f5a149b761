#include "corvane/quillfin/plugin_processor.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "corvane/data/data_command.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"
#include "corvane/data/json_variant.h"
#include "corvane/engine/audio_engine.h"
#include "corvane/engine/project_controller.h"
#include "corvane/log/channels.h"
#include "corvane/log/log.h"
#include "corvane/model/application.h"
#include "corvane/model/host.h"
#include "corvane/model/project.h"
#include "corvane/model/source_song.h"
#include "corvane/platform/denormals.h"
#include "corvane/quillfin/application/application.h"
#include "corvane/quillfin/plugin_factory.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace corvane::quillfin {

namespace {

constexpr char kPluginName[] = "Corvane Trove";

void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Releases the audio flag when the scope ends, however it ends.
class FlagRelease {
 public:
  explicit FlagRelease(std::atomic<std::int32_t>& flag) : flag_(flag) {}
  ~FlagRelease() { flag_.exchange(0, std::memory_order_release); }
  FlagRelease(const FlagRelease&) = delete;
  FlagRelease& operator=(const FlagRelease&) = delete;

 private:
  std::atomic<std::int32_t>& flag_;
};

ApplicationEnvironment EnvironmentOf(const HostIdentity& host) {
  ApplicationEnvironment environment;
  environment.hostName = host.name;
  environment.hostIsFlStudio = host.kind == HostKind::kFlStudio;
  return environment;
}

int OutputBusCount(HostKind kind) {
  return kind == HostKind::kLive || kind == HostKind::kLogic ? 16 : 17;
}

// Bytes one event takes in a framework MIDI buffer: its position, its size and its data.
int MidiEventBytes(int size) {
  return static_cast<int>(sizeof(std::int32_t) + sizeof(std::uint16_t)) + size;
}

}  // namespace

juce::AudioProcessor::BusesProperties PluginProcessor::MakeBuses(HostKind kind) {
  BusesProperties buses;
  const int count = OutputBusCount(kind);
  // Under Live and Logic the second bus is "2"; elsewhere "1".
  const int firstNumber = count == 16 ? 2 : 1;
  buses = buses.withOutput("main", juce::AudioChannelSet::stereo(), true);
  for (int bus = 1; bus < count; ++bus) {
    buses = buses.withOutput(juce::String(firstNumber + bus - 1), juce::AudioChannelSet::stereo(),
                             true);
  }
  return buses;
}

PluginProcessor::PluginProcessor(HostIdentity host)
    : juce::AudioProcessor(MakeBuses(host.kind)), host_(std::move(host)) {
  model_ =
      std::make_unique<model::InstanceModel>(static_cast<unsigned>(OutputBusCount(host_.kind)));
  application_ = std::make_unique<Application>(
      model_->GetApplication(), model_->GetStateSerialization(), EnvironmentOf(host_));
  parameters_ = std::make_unique<HostParameters>(*this, *model_);
  midiDistributor_.SetMapping(engine::MidiDistributor::GenericKeyboard());
  hostTransport_ = std::make_unique<engine::HostTransport>(model_->GetHost());
  keptMidi_.ensureSize(kKeptMidiBytes);
  mergedMidi_.ensureSize(2 * kKeptMidiBytes);
  RegisterVendorRequests();
  startTimer(kTimerPeriodMs);
  connection_.ConnectChildGroups<model::Project>(
      model_->GetApplication(), [this](model::Project& project) { ProjectAdded(project); },
      [this](model::Project&) { ProjectRemoved(); });
  // After the project wiring, so a restored song finds its project controller.
  metronomeSounds_ = LoadMetronomeSounds(application_->GetResources());
  loader_ = std::make_unique<SourceSongLoader>(SourceSongLoader::Services{
      model_->GetApplication(), &model_->GetHistory(), application_->GetOperationQueue(),
      application_->GetMetadataStore(), *application_->GetAudioCache(), prompt_, *this,
      [](std::function<void()> call) { juce::MessageManager::callAsync(std::move(call)); }});
}

PluginProcessor::~PluginProcessor() {
  stopTimer();
  // Its analysis reads through the application's store and queue: it stops first.
  loader_.reset();
  application_->Disconnect();
  connection_.Handles().clear();
  projectController_.reset();
  SetAudioEngine(nullptr);
  hostTransport_.reset();
  application_.reset();
  model_.reset();
}

const juce::String PluginProcessor::getName() const { return kPluginName; }

bool PluginProcessor::IsMessageThread() {
  return juce::MessageManager::existsAndIsLockedByCurrentThread();
}

void PluginProcessor::WithMessageThread(const std::function<void()>& fn) {
  if (IsMessageThread() || juce::MessageManager::getInstanceWithoutCreating() == nullptr) {
    fn();
    return;
  }
  // The call runs on the message thread while this one waits on a state both share. The
  // framework's MessageManagerLock is not used: its waiter can return and destroy its event
  // while the message thread is still signalling it.
  struct Handoff {
    std::mutex mutex;
    std::condition_variable ended;
    bool ran = false;
    bool finished = false;
    std::exception_ptr error;
  };
  // Marks the hand-off finished when the message is delivered or dropped undelivered.
  struct EndMark {
    std::shared_ptr<Handoff> handoff;
    ~EndMark() {
      if (handoff == nullptr) return;
      const std::lock_guard<std::mutex> lock(handoff->mutex);
      handoff->finished = true;
      handoff->ended.notify_all();
    }
  };
  auto handoff = std::make_shared<Handoff>();
  auto mark = std::make_shared<EndMark>();
  mark->handoff = handoff;
  const bool posted = juce::MessageManager::callAsync([mark = std::move(mark), &fn]() mutable {
    try {
      fn();
    } catch (...) {
      mark->handoff->error = std::current_exception();
    }
    mark->handoff->ran = true;
    mark.reset();
  });
  std::unique_lock<std::mutex> lock(handoff->mutex);
  if (posted) handoff->ended.wait(lock, [&] { return handoff->finished; });
  const bool ran = handoff->ran;
  lock.unlock();
  // A message thread that is gone or quitting never runs it: it runs here, as before.
  if (!ran) {
    fn();
    return;
  }
  if (handoff->error) std::rethrow_exception(handoff->error);
}

void PluginProcessor::ProjectAdded(model::Project& project) {
  // The old controller goes before the new one registers on its project.
  projectController_.reset();
  projectController_ =
      std::make_unique<engine::ProjectController>(project, model_->GetApplication());
}

void PluginProcessor::ProjectRemoved() { projectController_.reset(); }

void PluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) {
  blockSize_.store(maximumExpectedSamplesPerBlock);
  sampleRate_.store(sampleRate);
  // Usage reports and the data server belong to the message thread, which also swaps the
  // engine; hosts prepare on threads of their own, so all of it runs under its lock.
  WithMessageThread([&] {
    application_->ReportPrepare(sampleRate, maximumExpectedSamplesPerBlock);
    std::call_once(dataServerStart_, [this] { application_->StartDataServer(); });
    if (engine_ != nullptr) engine_->prepareToPlay(maximumExpectedSamplesPerBlock, sampleRate);
  });
}

void PluginProcessor::releaseResources() {
  WithMessageThread([&] {
    if (engine_ != nullptr) engine_->releaseResources();
  });
}

void PluginProcessor::KeepMidi(const juce::MidiBuffer& midi) {
  for (const auto metadata : midi) {
    const int bytes = MidiEventBytes(metadata.numBytes);
    if (keptMidiBytes_ + bytes > kKeptMidiBytes) return;
    keptMidi_.addEvent(metadata.data, metadata.numBytes, 0);
    keptMidiBytes_ += bytes;
  }
}

const juce::MidiBuffer& PluginProcessor::MidiWithKept(const juce::MidiBuffer& midi) {
  if (keptMidiBytes_ == 0) return midi;
  // The kept events come first, at the block's start; room for both was reserved.
  mergedMidi_.clear();
  mergedMidi_.addEvents(keptMidi_, 0, -1, 0);
  int mergedBytes = keptMidiBytes_;
  for (const auto metadata : midi) {
    mergedBytes += MidiEventBytes(metadata.numBytes);
    if (mergedBytes > 2 * kKeptMidiBytes) break;
    mergedMidi_.addEvent(metadata.data, metadata.numBytes, metadata.samplePosition);
  }
  keptMidi_.clear();
  keptMidiBytes_ = 0;
  return mergedMidi_;
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
  // Hosts do not set these; decaying filter tails run far slower without them.
  const platform::DenormalGuard denormals;
  const int frames = buffer.getNumSamples();
  for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel) {
    buffer.clear(channel, 0, frames);
  }

  if (juce::AudioPlayHead* playHead = getPlayHead()) hostTransport_->ProcessBlock(*playHead);

  if (audioFlag_.exchange(1, std::memory_order_acquire) != 0) {
    // An engine swap holds the flag; its engine has no voices yet, so the notes wait for it.
    KeepMidi(midi);
    return;
  }
  const FlagRelease release(audioFlag_);
  if (engine_ == nullptr) {
    // Notes kept while an engine went away have nobody to play them.
    keptMidi_.clear();
    keptMidiBytes_ = 0;
    return;
  }

  parameters_->GetAdapter().GetAudioQueue().Flush();
  const juce::MidiBuffer& blockMidi = MidiWithKept(midi);
  midiDistributor_.SetCurrentBuffer(&blockMidi);
  const int channels = std::min(buffer.getNumChannels(), getTotalNumOutputChannels());
  // The output channels cleared above are marked silent, so the engine clears none again.
  const auto inputs = static_cast<std::uint64_t>(std::max(getTotalNumInputChannels(), 0));
  const std::uint64_t cleared = inputs >= 64 ? 0 : audio::AudioBufferView::kAllSilent << inputs;
  engine_->getNextAudioBlock(audio::AudioBufferView(buffer.getArrayOfWritePointers(),
                                                    static_cast<std::uint64_t>(channels),
                                                    static_cast<std::uint64_t>(frames), cleared));
  midiDistributor_.Distribute();
  midiDistributor_.SetCurrentBuffer(nullptr);
}

void PluginProcessor::RunWithAudioLock(std::function<void()> fn) {
  {
    const std::function<void()> discarded = std::move(fn);
    if (!IsMessageThread() || insideAudioLock_) return;
    insideAudioLock_ = true;
    while (audioFlag_.exchange(1, std::memory_order_acquire) != 0) CpuPause();
    struct Unlock {
      PluginProcessor* self;
      ~Unlock() {
        self->insideAudioLock_ = false;
        self->audioFlag_.exchange(0, std::memory_order_release);
      }
    } unlock{this};
    discarded();
  }
}

void PluginProcessor::SetAudioEngine(std::unique_ptr<engine::AudioEngineBase> engine) {
  // Shared so that the function object can be copied; only this call uses it.
  auto incoming = std::make_shared<std::unique_ptr<engine::AudioEngineBase>>(std::move(engine));
  RunWithAudioLock([this, incoming] {
    std::unique_ptr<engine::AudioEngineBase> old = std::move(engine_);
    engine_ = std::move(*incoming);
    old.reset();
    if (engine_ != nullptr && blockSize_.load() > 0) {
      engine_->prepareToPlay(blockSize_.load(), sampleRate_.load());
    }
  });
}

void PluginProcessor::timerCallback() { RunTimerSteps(); }

void PluginProcessor::RunTimerSteps() {
  application_->GetOperationQueue().Flush();
  // The store's read reports and the writes that waited run only here.
  application_->GetMetadataStore().Flush();
  application_->TickDataServer();
  hostTransport_->GetMain().OnTimer();
  loader_->PublishProgress();
  // The host's parameter changes for the message thread: after the host transport's queue,
  // before the engine's.
  parameters_->GetAdapter().GetMainQueue().Flush();
  if (engine_ != nullptr) {
    if (engine_->HasSamplerController()) {
      engine_->FlushSamplerControllerMain();
      model::Project& project = model_->GetProject();
      if (auto* song = project.GetChildGroup<model::SourceSong>();
          song != nullptr && !song->isScrubbing.Get() && engine_->GetPlayingSlice() != -1) {
        song->playheadPosition.Set(engine_->GetPublishedPlayhead(), &engine_->GetSamplerCallerID());
      }
      engine_->ReleaseHandedBackBuffers();
    }
    engine_->FlushMetronomeControllerMain();
  }
}

juce::AudioProcessorEditor* PluginProcessor::createEditor() {
  // An edited developer settings file takes effect with the next editor.
  application_->LoadDeveloperSettings();
  return new juce::GenericAudioProcessorEditor(*this);
}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destination) {
  std::string state;
  WithMessageThread([&] { state = model_->SaveState(); });
  destination.append(state.data(), state.size());
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes) {
  const std::string block =
      data != nullptr && sizeInBytes > 0
          ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(sizeInBytes))
          : std::string();
  WithMessageThread([&] {
    if (!block.empty()) model_->RestoreState(block);
    // Whatever came, a missing file prompts only for a song that arrived before or with the
    // first restore.
    loader_->SetRelocationPromptFlag();
  });
}

void PluginProcessor::InstallAudioEngine(model::Project& project) {
  SetAudioEngine(std::make_unique<engine::AudioEngine>(
      [this](std::function<void()> fn) { RunWithAudioLock(std::move(fn)); },
      static_cast<int>(model_->GetApplication().outputChannelCount.Get()),
      application_->GetAudioCache(), project, model_->GetFactory(), *hostTransport_,
      parameters_->GetAdapter(), midiDistributor_, model_->GetHistory(),
      engine::MetronomeController::Sounds{metronomeSounds_.high, metronomeSounds_.low}));
}

void PluginProcessor::RemoveAudioEngine() { SetAudioEngine(nullptr); }

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layout) const {
  const BusesLayout current = getBusesLayout();
  return layout.inputBuses == current.inputBuses && layout.outputBuses == current.outputBuses;
}

std::optional<std::string> PluginProcessor::ReadEndpoint(std::string_view endpoint) {
  if (endpoint.empty()) return std::nullopt;
  data::Data* found = model_->GetRoot().FindByEndpoint(std::string(endpoint));
  if (auto* group = dynamic_cast<data::DataGroup*>(found)) {
    return model_->GetTreeSerialization().Serialize(*group);
  }
  auto* value = dynamic_cast<data::DataValueBase*>(found);
  if (value == nullptr) return std::nullopt;
  // A value reads as {"name", "data"}, its data in the form "SetData" takes.
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  document.AddMember("name", rapidjson::Value(value->GetName().c_str(), allocator), allocator);
  document.AddMember("data", data::VariantToJson(value->GetVariant(), allocator), allocator);
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  document.Accept(writer);
  return std::string(text.GetString(), text.GetSize());
}

void PluginProcessor::RegisterVendorRequests() {
  vendor_.Register(FourCharCode("DCmd"), VendorOpcode::Input::kText,
                   [this](std::string_view text) -> std::optional<std::string> {
                     return model_->RunCommandText(text);
                   });
  vendor_.Register(FourCharCode("DGet"), VendorOpcode::Input::kText,
                   [this](std::string_view endpoint) { return ReadEndpoint(endpoint); });
  vendor_.Register(FourCharCode("PIds"), VendorOpcode::Input::kNone,
                   [this](std::string_view) -> std::optional<std::string> {
                     return parameters_->GetListJson();
                   });
  // The answers of the prompts that follow, {"box": "ok" or "cancel", "file": path or null}: the
  // accepted script is held; a refused one holds nothing.
  vendor_.Register(FourCharCode("Prmt"), VendorOpcode::Input::kText,
                   [this](std::string_view text) -> std::optional<std::string> {
                     if (!prompt_.SetScript(text)) return std::nullopt;
                     return std::string(text);
                   });
  // The prompts the script answered so far, as a JSON array.
  vendor_.Register(
      FourCharCode("PLog"), VendorOpcode::Input::kNone,
      [this](std::string_view) -> std::optional<std::string> { return prompt_.LogJson(); });
}

juce::pointer_sized_int PluginProcessor::handleVstManufacturerSpecific(
    juce::int32 index, juce::pointer_sized_int value, void* ptr, float /*opt*/) {
  if (static_cast<std::uint32_t>(index) != VendorOpcode::kIndex) return 0;
  return vendor_.Dispatch(static_cast<std::uint32_t>(value), ptr,
                          [](const std::function<void()>& fn) { WithMessageThread(fn); });
}

juce::AudioProcessor* CreatePluginProcessor(const std::string& productString) {
  return new PluginProcessor(IdentifyHost(productString));
}

}  // namespace corvane::quillfin
