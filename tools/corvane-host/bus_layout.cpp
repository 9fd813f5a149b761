#include "corvane-host/bus_layout.h"

namespace corvane::host {
namespace {

constexpr int kArrangementMono = 0;
constexpr int kArrangementStereo = 1;

int ChannelsOf(int arrangement) {
  if (arrangement == kArrangementMono) return 1;
  if (arrangement == kArrangementStereo) return 2;
  return 0;  // not known: as many pins as share the name
}

// The bus name of a pin: its label without the channel's short name after the last space, which
// only buses of several channels carry.
std::string Stem(const OutputPin& pin) {
  if (pin.arrangement == kArrangementMono) return pin.label;
  const std::size_t space = pin.label.rfind(' ');
  if (space == std::string::npos || space == 0 || pin.label.size() - space - 1 > 3)
    return pin.label;
  return pin.label.substr(0, space);
}

}  // namespace

std::vector<Bus> GroupPins(const std::vector<OutputPin>& pins) {
  std::vector<Bus> buses;
  std::size_t i = 0;
  while (i < pins.size()) {
    Bus bus;
    bus.firstChannel = static_cast<int>(i);
    if (!pins[i].known) {
      // Undescribed pins are taken in pairs, named by their bus's number.
      bus.name = std::to_string(buses.size() + 1);
      bus.channels = i + 1 < pins.size() && !pins[i + 1].known ? 2 : 1;
    } else {
      bus.name = Stem(pins[i]);
      const int limit = ChannelsOf(pins[i].arrangement);
      bus.channels = 1;
      while (i + static_cast<std::size_t>(bus.channels) < pins.size() &&
             (limit == 0 || bus.channels < limit)) {
        const OutputPin& next = pins[i + static_cast<std::size_t>(bus.channels)];
        if (!next.known || next.arrangement != pins[i].arrangement || Stem(next) != bus.name) break;
        ++bus.channels;
      }
    }
    i += static_cast<std::size_t>(bus.channels);
    buses.push_back(bus);
  }
  return buses;
}

std::string BusFileName(const Bus& bus, std::size_t index) {
  std::string name = bus.name;
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "bus" + std::to_string(index + 1);
  return name + ".wav";
}

}  // namespace corvane::host
