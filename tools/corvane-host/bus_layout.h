#pragma once
// The plug-in's output buses as a host finds them from its output pins: the framework labels each
// pin with its bus's name and, for a bus of several channels, the channel's short name ("main L",
// "main R"), so consecutive pins of one name and arrangement make one bus.

#include <string>
#include <vector>

namespace corvane::host {

struct OutputPin {
  bool known = false;  // whether the plug-in described it
  std::string label;
  int arrangement = -1;  // kSpeakerArr..., -1 for none
};

struct Bus {
  std::string name;
  int firstChannel = 0;
  int channels = 0;
};

std::vector<Bus> GroupPins(const std::vector<OutputPin>& pins);

// The bus's name as a file name in the output folder: no folder separators, never "." or "..".
std::string BusFileName(const Bus& bus, std::size_t index);

}  // namespace corvane::host
