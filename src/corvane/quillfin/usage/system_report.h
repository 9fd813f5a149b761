#pragma once
// What the plug-in reports about its host and system when it first prepares to play, and the
// texts of the sample-rate and block-size events.

#include <string>
#include <vector>

namespace corvane::quillfin {

constexpr const char* kBuildArchitecture = "x86_64";
constexpr const char* kNoMidiDevices = "No Devices";
constexpr const char* kUnknownOperatingSystem = "Unknown OS";

// The plug-in framework's wrapper types, in its order.
enum class PluginWrapperType {
  kUndefined,
  kVst,
  kVst3,
  kAudioUnit,
  kAudioUnitV3,
  kRtas,
  kAax,
  kStandalone,
  kUnity,
};

struct SystemReport {
  // MIDI input device names in the framework's order; none reports "No Devices".
  std::vector<std::string> midiInputs;
  std::string operatingSystem = kUnknownOperatingSystem;
  std::string hostName;
  std::string pluginType = "VST";
};

// "Undefined", "VST", "VST3", "AU", "AUv3", "RTAS", "AAX", "Standalone", "Unity".
std::string PluginTypeName(PluginWrapperType type);

// The name of the framework's operating-system type (its SystemStats value): the Windows
// versions 2000 to 10 by name, anything else "Unknown OS".
std::string OperatingSystemName(int frameworkType);
// The same for the running system ("Unknown OS" on Linux).
std::string CurrentOperatingSystemName();

// The framework's main display as width "x" height, "0x0" where there is none (no X display, or
// a build without the framework's GUI modules). Message thread.
std::string CurrentScreenResolution();

// The names of the MIDI input devices the framework lists (ALSA's on Linux), in its order.
std::vector<std::string> CurrentMidiInputNames();

// The framework's description of a host it recognised ("Ableton Live 10"); for a host it did not
// recognise (empty or "Unknown"), the file name without extension of the host's program.
std::string HostNameForReport(const std::string& recognisedDescription,
                              const std::string& hostProgramPath);

// "44100.000000 Hz" and "512 samples".
std::string SampleRateLabel(double sampleRate);
std::string BlockSizeLabel(int blockSize);

}  // namespace corvane::quillfin
