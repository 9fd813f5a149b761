/*
 * Loads a plug-in's shared library and plays the host to it: opens the effect, sends it notes, has
 * it render blocks and measures the result. Requests go out through the effect's dispatcher, and
 * the plug-in's own questions come back to one static callback, which finds the object they
 * concern through the effect's user pointer. The other methods use the effect that Load obtained,
 * so they need a successful Load first. Automation reports are collected under a mutex, as they
 * may arrive on another thread than the one reading them.
 */
#include "support/vst2_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <pluginterfaces/fst/aeffectx.h>

namespace corvane::test {

namespace {

using PluginMain = AEffect* (*)(audioMasterCallback);

// The host being asked by a plug-in whose VSTPluginMain runs on this thread (no AEffect yet).
thread_local Vst2Plugin* loading = nullptr;

constexpr std::uint32_t kVendorIndex = 0x4372766E;  // 'Crvn'

}  // namespace

std::string BuiltPluginPath() { return std::string(CORVANE_PLUGIN_PATH); }

std::intptr_t Vst2Plugin::HostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t /*value*/, void* ptr, float opt) {
  // While VSTPluginMain runs, user does not yet point here, so the object being loaded on this
  // thread answers instead. A call that finds neither gets 0 for the rate and the block size.
  Vst2Plugin* host = effect != nullptr && effect->user != nullptr
                         ? static_cast<Vst2Plugin*>(effect->user)
                         : loading;
  switch (opcode) {
    case audioMasterVersion:
      return 2400;
    case audioMasterGetProductString:
      if (host == nullptr || host->hostName_.empty() || ptr == nullptr) return 0;
      std::strncpy(static_cast<char*>(ptr), host->hostName_.c_str(), 64);
      // strncpy writes no terminator when the name fills all 64 bytes, so a longer name is cut to
      // 63 characters.
      static_cast<char*>(ptr)[63] = '\0';
      return 1;
    case audioMasterGetVendorString:
      if (ptr == nullptr) return 0;
      std::strncpy(static_cast<char*>(ptr), "Corvane tests", 64);
      return 1;
    case audioMasterAutomate:
      if (host != nullptr) {
        const std::lock_guard<std::mutex> lock(host->automationMutex_);
        host->automations_.emplace_back(index, opt);
      }
      return 0;
    case audioMasterGetSampleRate:
      return host != nullptr ? static_cast<std::intptr_t>(host->options_.sampleRate) : 0;
    case audioMasterGetBlockSize:
      return host != nullptr ? host->options_.blockSize : 0;
    default:
      return 0;
  }
}

std::unique_ptr<Vst2Plugin> Vst2Plugin::Load(const std::string& path, const Options& options,
                                             std::string* error) {
  std::unique_ptr<Vst2Plugin> plugin(new Vst2Plugin());
  // Filled in before VSTPluginMain runs, since the plug-in may already ask for the name, rate or
  // block size there.
  plugin->hostName_ = options.hostName;
  plugin->options_ = options;
  auto fail = [&](const std::string& text) -> std::unique_ptr<Vst2Plugin> {
    if (error != nullptr) *error = text;
    return nullptr;
  };
  plugin->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin->library_ == nullptr) return fail(std::string("dlopen: ") + dlerror());
  auto main = reinterpret_cast<PluginMain>(dlsym(plugin->library_, "VSTPluginMain"));
  if (main == nullptr) return fail("no VSTPluginMain");
  loading = plugin.get();
  plugin->effect_ = main(&Vst2Plugin::HostCallback);
  loading = nullptr;
  if (plugin->effect_ == nullptr) return fail("VSTPluginMain gave no effect");
  if (plugin->effect_->magic != kEffectMagic) return fail("bad effect magic");
  // Must come before effOpen: loading is null again, so callbacks made from here on find the
  // object only through the effect.
  plugin->effect_->user = plugin.get();
  plugin->Dispatch(effOpen);
  plugin->Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(options.sampleRate));
  plugin->Dispatch(effSetBlockSize, 0, options.blockSize);
  const auto outputs = static_cast<std::size_t>(plugin->effect_->numOutputs);
  const auto inputs = static_cast<std::size_t>(plugin->effect_->numInputs);
  plugin->outputs_.assign(outputs, std::vector<float>(options.blockSize, 0.0f));
  plugin->inputs_.assign(inputs, std::vector<float>(options.blockSize, 0.0f));
  // Process refills the channels in place and never resizes them, so these pointers stay valid
  // from block to block.
  for (auto& channel : plugin->outputs_) plugin->outputPointers_.push_back(channel.data());
  for (auto& channel : plugin->inputs_) plugin->inputPointers_.push_back(channel.data());
  return plugin;
}

// The order matters: a running plug-in is switched off, then closed, and the library goes last
// because both calls run code inside it.
Vst2Plugin::~Vst2Plugin() {
  if (effect_ != nullptr) {
    if (resumed_) Suspend();
    Dispatch(effClose);
    effect_ = nullptr;
  }
  if (library_ != nullptr) dlclose(library_);
}

std::intptr_t Vst2Plugin::Dispatch(int opcode, int index, std::intptr_t value, void* ptr,
                                   float opt) {
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::int32_t Vst2Plugin::UniqueId() const { return effect_->uniqueID; }
int Vst2Plugin::NumInputs() const { return effect_->numInputs; }
int Vst2Plugin::NumOutputs() const { return effect_->numOutputs; }
int Vst2Plugin::NumPrograms() const { return effect_->numPrograms; }
std::int32_t Vst2Plugin::Flags() const { return static_cast<std::int32_t>(effect_->flags); }

std::string Vst2Plugin::EffectName() {
  char name[256] = {};
  Dispatch(effGetEffectName, 0, 0, name);
  return name;
}

std::string Vst2Plugin::VendorString() {
  char name[256] = {};
  Dispatch(effGetVendorString, 0, 0, name);
  return name;
}

std::string Vst2Plugin::OutputName(int pin) {
  VstPinProperties properties{};
  if (Dispatch(effGetOutputProperties, pin, 0, &properties) == 0) return {};
  // The label may fill its array without a terminator, so the search for its end is bounded.
  return std::string(properties.label, strnlen(properties.label, sizeof(properties.label)));
}

void Vst2Plugin::Resume() {
  Dispatch(effMainsChanged, 0, 1);
  resumed_ = true;
}

void Vst2Plugin::Suspend() {
  Dispatch(effMainsChanged, 0, 0);
  resumed_ = false;
}

void Vst2Plugin::Idle() { Dispatch(effEditIdle); }

void Vst2Plugin::Process(int frames, const std::vector<MidiNote>& notes) {
  // The buffers hold one block of the size given to Load: with 512, a request for 1000 frames
  // renders 512.
  frames = std::min(frames, options_.blockSize);
  if (!notes.empty()) {
    // Sized once up front, so the event addresses put in the list below do not move.
    std::vector<VstMidiEvent> events(notes.size());
    // VstEvents ends in an array of pointers, so adding one pointer's room per note behind it fits
    // any number of notes.
    std::vector<char> storage(sizeof(VstEvents) + notes.size() * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<int>(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      VstMidiEvent& event = events[i];
      event = VstMidiEvent{};
      event.type = kVstMidiType;
      event.byteSize = sizeof(VstMidiEvent);
      event.deltaFrames = notes[i].frame;
      event.midiData[0] = notes[i].status;
      event.midiData[1] = notes[i].data1;
      event.midiData[2] = notes[i].data2;
      list->events[i] = reinterpret_cast<VstEvent*>(&event);
    }
    Dispatch(effProcessEvents, 0, 0, list);
  }
  // Filled with ones, not silence, so a plug-in that leaves its output untouched shows a peak of 1
  // instead of passing as silent.
  for (auto& channel : outputs_) std::fill(channel.begin(), channel.end(), 1.0f);
  lastFrames_ = frames;
  effect_->processReplacing(effect_, inputPointers_.data(), outputPointers_.data(), frames);
}

float Vst2Plugin::LastBlockPeak() const {
  float peak = 0.0f;
  for (const auto& channel : outputs_) {
    // Frames past the last block still hold the ones from Process and must not count towards the
    // peak.
    for (int frame = 0; frame < lastFrames_; ++frame) {
      peak = std::max(peak, std::fabs(channel[static_cast<std::size_t>(frame)]));
    }
  }
  return peak;
}

// The plug-in hands out a pointer to its own data, so the bytes are copied at once. The length
// comes from the returned size, as a chunk may contain zero bytes.
std::string Vst2Plugin::GetChunk() {
  void* data = nullptr;
  const std::intptr_t size = Dispatch(effGetChunk, 0, 0, &data);
  if (size <= 0 || data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void Vst2Plugin::SetChunk(const std::string& chunk) {
  Dispatch(effSetChunk, 0, static_cast<std::intptr_t>(chunk.size()),
           const_cast<char*>(chunk.data()));
}

std::intptr_t Vst2Plugin::VendorRaw(std::uint32_t value, void* ptr) {
  return Dispatch(effVendorSpecific, static_cast<int>(kVendorIndex),
                  static_cast<std::intptr_t>(value), ptr);
}

// Asks twice: the first call carries the request and returns the answer's length, the second
// fetches the text with kResponse. For a length of 5 the buffer has 6 bytes, and when 5 are copied
// the resize drops the spare one. No answer gives nullopt, while a fetch that copies nothing gives
// an empty string.
std::optional<std::string> Vst2Plugin::Vendor(std::uint32_t value, const std::string* input) {
  const std::intptr_t length =
      VendorRaw(value, input != nullptr ? const_cast<char*>(input->c_str()) : nullptr);
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const std::intptr_t copied = VendorRaw(kResponse, text.data());
  text.resize(static_cast<std::size_t>(std::max<std::intptr_t>(copied, 0)));
  return text;
}

std::vector<std::pair<int, float>> Vst2Plugin::Automations() const {
  // The copy is made under the lock, so the plug-in can go on reporting while the caller looks
  // through the result.
  const std::lock_guard<std::mutex> lock(automationMutex_);
  return automations_;
}

}  // namespace corvane::test
