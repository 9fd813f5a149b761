// The plug-in's VST2 entry: the framework's wrapper over the free VST2 headers, with the
// exported VSTPluginMain our own so that the host's callback is at hand while the framework
// builds the processor on the same thread (it asks the host's product name then). The wrapper is
// the build tree's patched copy (cmake/juce_vst2_wrapper.patch), which allocates nothing per block
// with 32 channels or more.

#define VSTPluginMain CorvaneFrameworkVSTPluginMain
#include <patched/juce_VST_Wrapper.cpp>
#undef VSTPluginMain

#include <array>
#include <mutex>

#include "corvane/quillfin/plugin_factory.h"

namespace {

// The callback of the host whose VSTPluginMain is running, which builds the processor on its own
// thread; entries from several threads take turns. No thread-local: with the framework's and Qt's
// libraries loaded beside it, the plug-in's thread-local storage would be dynamic, and a host that
// unloads the plug-in leaves its threads' records of it behind.
std::mutex entryMutex;
Vst2::audioMasterCallback currentHost = nullptr;

std::string AskProductString() {
  if (currentHost == nullptr) return {};
  // The VST2 limit is 64 characters and a NUL; some hosts write more.
  std::array<char, 256> name{};
  if (currentHost(nullptr, Vst2::audioMasterGetProductString, 0, 0, name.data(), 0) == 0) {
    return {};
  }
  name.back() = '\0';
  return name.data();
}

}  // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
  return corvane::quillfin::CreatePluginProcessor(AskProductString());
}

extern "C" __attribute__((visibility("default"))) Vst2::AEffect* VSTPluginMain(
    Vst2::audioMasterCallback audioMaster) {
  const std::lock_guard<std::mutex> entry(entryMutex);
  currentHost = audioMaster;
  Vst2::AEffect* effect = CorvaneFrameworkVSTPluginMain(audioMaster);
  currentHost = nullptr;
  return effect;
}
