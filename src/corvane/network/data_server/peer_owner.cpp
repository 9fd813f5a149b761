#include "corvane/network/data_server/peer_owner.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane::network {
namespace {

// "0100007F:1C75": the address as the kernel prints its network-order word, and the port.
bool ParseEndpoint(const std::string& text, Ipv4Endpoint& endpoint) {
  const auto colon = text.find(':');
  if (colon != 8 || text.size() != 13) return false;
  char* end = nullptr;
  const unsigned long word = std::strtoul(text.substr(0, 8).c_str(), &end, 16);
  if (*end != '\0') return false;
  const unsigned long port = std::strtoul(text.substr(9).c_str(), &end, 16);
  if (*end != '\0') return false;
  const auto network_order = static_cast<std::uint32_t>(word);
  endpoint.address = ntohl(network_order);
  endpoint.port = static_cast<std::uint16_t>(port);
  return true;
}

bool Same(const Ipv4Endpoint& a, const Ipv4Endpoint& b) {
  return a.address == b.address && a.port == b.port;
}

}  // namespace

std::optional<unsigned> FindLoopbackPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                              const std::string& table) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the column heads
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, own, far, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> own >> far >> state >> queues >> timer >> retransmits >> uid)) continue;
    Ipv4Endpoint own_end, far_end;
    if (!ParseEndpoint(own, own_end) || !ParseEndpoint(far, far_end)) continue;
    if (Same(own_end, peer) && Same(far_end, local)) return uid;
  }
  return std::nullopt;
}

unsigned GetOwnUserId() { return static_cast<unsigned>(geteuid()); }

}  // namespace corvane::network
