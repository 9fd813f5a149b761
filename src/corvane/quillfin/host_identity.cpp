/*
 * Settles on one name for the host, from the product string, the framework's own detection or the
 * program file, in that order, and derives the kind from that name alone, so the same matching
 * applies wherever the name came from.
 */
#include "corvane/quillfin/host_identity.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "corvane/core/text.h"

namespace corvane::quillfin {

namespace {

bool BeginsWith(const std::string& text, std::string_view prefix) {
  // The compare stops at the end of a shorter text, so a name shorter than the prefix is unequal
  // and does not throw.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

HostKind ClassifyHost(std::string_view name) {
  std::string lower(name);
  ToLower(lower);
  // The bare name has to match whole: "Live" is taken, but "Live Tool" falls through to kOther.
  if (BeginsWith(lower, "ableton live") || lower == "live") return HostKind::kLive;
  if (lower.find("logic") != std::string::npos) return HostKind::kLogic;
  if (BeginsWith(lower, "fl studio")) return HostKind::kFlStudio;
  return HostKind::kOther;
}

HostIdentity IdentifyHost(std::string_view productString) {
  HostIdentity identity;
  if (!productString.empty()) {
    identity.name = std::string(productString);
  } else {
    const juce::PluginHostType host;
    if (host.type != juce::PluginHostType::UnknownHost) {
      identity.name = host.getHostDescription();
    } else {
      identity.name = juce::File::getSpecialLocation(juce::File::hostApplicationPath)
                          .getFileNameWithoutExtension()
                          .toStdString();
    }
  }
  identity.kind = ClassifyHost(identity.name);
  return identity;
}

}  // namespace corvane::quillfin
