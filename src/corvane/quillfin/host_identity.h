#pragma once
// Which host runs the plug-in, as far as the shell cares: Ableton Live and Logic get 16 output
// buses, FL Studio another octave for middle C, every other host the defaults. On Linux the
// framework tells hosts apart only by their program file, so the host's own answer to the
// product-string question comes first.

#include <string>
#include <string_view>

namespace corvane::quillfin {

enum class HostKind { kLive, kLogic, kFlStudio, kOther };

// Case-insensitive: begins "ableton live" or is "live": Live; contains "logic": Logic; begins
// "fl studio": FL Studio; anything else, the empty name too: another host.
HostKind ClassifyHost(std::string_view name);

struct HostIdentity {
  std::string name;
  HostKind kind = HostKind::kOther;
};

// The host's name: its product string when it gave one, else the framework's description of the
// host when it knows it, else the stem of the program file; and its kind.
HostIdentity IdentifyHost(std::string_view productString);

}  // namespace corvane::quillfin
