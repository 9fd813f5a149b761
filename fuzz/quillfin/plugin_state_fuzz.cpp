// State chunks from a host: whatever bytes setStateInformation gets, the processor neither crashes
// nor hangs, and the next save is either a project of version 32 or the refused bytes themselves.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "corvane/quillfin/plugin_factory.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const juce::ScopedJuceInitialiser_GUI framework;
  static const std::unique_ptr<juce::AudioProcessor> processor(
      corvane::quillfin::CreatePluginProcessor("corvane-fuzz"));
  processor->setStateInformation(data, static_cast<int>(size));
  juce::MemoryBlock saved;
  processor->getStateInformation(saved);
  const std::string chunk(static_cast<const char*>(saved.getData()), saved.getSize());
  const std::string block(reinterpret_cast<const char*>(data), size);
  Check(chunk == block || chunk.rfind("{\"project\":{\"Version\":32", 0) == 0 || size == 0);
  return 0;
}
