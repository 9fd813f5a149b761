#pragma once
// The processor as the VST2 entry builds it, behind a header free of our own includes: the
// wrapper's unit sees the windowing system's macros, which our headers must never meet.

#include <string>

namespace juce {
class AudioProcessor;
}

namespace corvane::quillfin {

// A new processor for the host that answered productString (empty when it gave none).
juce::AudioProcessor* CreatePluginProcessor(const std::string& productString);

}  // namespace corvane::quillfin
