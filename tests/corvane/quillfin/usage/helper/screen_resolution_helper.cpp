// Prints the screen resolution the usage hits carry, as a plug-in's message thread sees it: in a
// process of its own, so each run meets the display (or none) it was started with.
#include <juce_events/juce_events.h>

#include <iostream>

#include "corvane/quillfin/usage/system_report.h"

int main() {
  const juce::ScopedJuceInitialiser_GUI framework;
  std::cout << corvane::quillfin::CurrentScreenResolution() << std::endl;
  return 0;
}
