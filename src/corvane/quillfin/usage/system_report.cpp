/*
 * Turns what the framework knows about the plug-in format, system, display, MIDI inputs and host
 * into plain texts. The functions keep no state of their own, and the naming functions answer an
 * unrecognised type with a fixed text instead of failing. The sample-rate and block-size labels
 * are also what the analytics filter compares to detect a change, so their format decides which
 * changes are noticed.
 */
#include "corvane/quillfin/usage/system_report.h"

#include <juce_audio_devices/juce_audio_devices.h>
#if JUCE_MODULE_AVAILABLE_juce_gui_basics
#include <juce_gui_basics/juce_gui_basics.h>
#endif

#include "corvane/core/number_text.h"
#include "corvane/filesystem/paths.h"
#include "corvane/platform/environment.h"

namespace corvane::quillfin {

std::string PluginTypeName(PluginWrapperType type) {
  switch (type) {
    case PluginWrapperType::kUndefined:
      return "Undefined";
    case PluginWrapperType::kVst:
      return "VST";
    case PluginWrapperType::kVst3:
      return "VST3";
    case PluginWrapperType::kAudioUnit:
      return "AU";
    case PluginWrapperType::kAudioUnitV3:
      return "AUv3";
    case PluginWrapperType::kRtas:
      return "RTAS";
    case PluginWrapperType::kAax:
      return "AAX";
    case PluginWrapperType::kStandalone:
      return "Standalone";
    case PluginWrapperType::kUnity:
      return "Unity";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. With no default case
  // above, compilers can warn when a new wrapper type is left out.
  return "Undefined";
}

std::string OperatingSystemName(int frameworkType) {
  switch (frameworkType) {
    case juce::SystemStats::Win2000:
      return "Windows 2000";
    case juce::SystemStats::WinXP:
      return "Windows XP";
    case juce::SystemStats::WinVista:
      return "Windows Vista";
    case juce::SystemStats::Windows7:
      return "Windows 7";
    case juce::SystemStats::Windows8_0:
      return "Windows 8.0";
    case juce::SystemStats::Windows8_1:
      return "Windows 8.1";
    case juce::SystemStats::Windows10:
      return "Windows 10";
    default:
      return kUnknownOperatingSystem;
  }
}

std::string CurrentOperatingSystemName() {
  return OperatingSystemName(juce::SystemStats::getOperatingSystemType());
}

std::string CurrentScreenResolution() {
#if JUCE_MODULE_AVAILABLE_juce_gui_basics
  // Without a display named there is none to ask; the framework would load the X libraries only
  // to find that out, and unload them again under the host.
  const std::optional<std::string> display = platform::ReadEnvironmentVariable("DISPLAY");
  if (!display || display->empty()) return "0x0";
  // The primary display can be null, and the result then falls through to "0x0". totalArea is in
  // logical pixels, so a scaled screen can report fewer than its physical ones.
  if (const juce::Displays::Display* main =
          juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
    return std::to_string(main->totalArea.getWidth()) + "x" +
           std::to_string(main->totalArea.getHeight());
  }
#endif
  return "0x0";
}

std::vector<std::string> CurrentMidiInputNames() {
  std::vector<std::string> names;
  for (const juce::MidiDeviceInfo& device : juce::MidiInput::getAvailableDevices())
    names.push_back(device.name.toStdString());
  return names;
}

std::string HostNameForReport(const std::string& recognisedDescription,
                              const std::string& hostProgramPath) {
  // The match is exact, so only this spelling counts as unrecognised. With "Unknown" and
  // "/opt/daw/studio.bin" the result is "studio".
  if (!recognisedDescription.empty() && recognisedDescription != "Unknown")
    return recognisedDescription;
  return filesystem::GetStem(hostProgramPath);
}

// The text has six decimals, so rates that differ only beyond the sixth give the same label and
// count as unchanged.
std::string SampleRateLabel(double sampleRate) { return FormatFixed(sampleRate) + " Hz"; }

std::string BlockSizeLabel(int blockSize) { return std::to_string(blockSize) + " samples"; }

}  // namespace corvane::quillfin
