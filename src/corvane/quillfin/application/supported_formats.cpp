/*
 * Registers the framework's basic formats with a manager that lives only for this call and gathers
 * their extensions format by format, so an extension that two formats share appears twice.
 */
#include "corvane/quillfin/application/supported_formats.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvane::quillfin {

std::vector<std::string> GetFrameworkAudioFileExtensions() {
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::vector<std::string> extensions;
  for (int i = 0; i < formats.getNumKnownFormats(); ++i) {
    for (const juce::String& extension : formats.getKnownFormat(i)->getFileExtensions())
      extensions.push_back(extension.toStdString());
  }
  return extensions;
}

}  // namespace corvane::quillfin
