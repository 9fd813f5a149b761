#pragma once
// The framework's message manager for a test binary: the test's main thread is its message
// thread, as the host's thread is while the plug-in entry runs.

#include <juce_events/juce_events.h>

namespace corvane::test {

// Call at the start of every test that builds a processor; the framework stays up until exit.
inline void UseFrameworkMessageThread() {
  static juce::ScopedJuceInitialiser_GUI* framework = new juce::ScopedJuceInitialiser_GUI();
  (void)framework;
}

}  // namespace corvane::test
