// State chunks from a host: whatever bytes setStateInformation gets, the processor neither crashes
// nor hangs, and the next save is either a project of version 32 or the refused bytes themselves.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvane/quillfin/plugin_factory.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// The processor lives to the process's end, and some of what it holds live is reached only through
// tagged pointers (flags or a count in the upper bits), which the leak checker cannot follow, so it
// would be reported as lost: its thread pools' lock-free queue nodes, and the strings of the
// compiled project schema it keeps, which RapidJSON stores behind its 48-bit pointers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:boost::lockfree::detail::freelist_stack\n"
         "leak:corvane::quillfin::model::ProjectSchema::ProjectSchema\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Kept to the process's end: the framework's shut-down must not race the exit handlers.
  static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
  static juce::AudioProcessor* const processor =
      corvane::quillfin::CreatePluginProcessor("corvane-fuzz");
  (void)framework;
  processor->setStateInformation(data, static_cast<int>(size));
  juce::MemoryBlock saved;
  processor->getStateInformation(saved);
  const std::string chunk(static_cast<const char*>(saved.getData()), saved.getSize());
  const std::string block(reinterpret_cast<const char*>(data), size);
  Check(chunk == block || chunk.rfind("{\"project\":{\"Version\":32", 0) == 0 || size == 0);
  return 0;
}
