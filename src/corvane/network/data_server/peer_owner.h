#pragma once
// Who owns the other end of a loopback TCP connection: the kernel's socket table
// (/proc/net/tcp) lists the connecting socket with its owner's user id.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::network {

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order: 127.0.0.1 is 0x7F000001
  std::uint16_t port = 0;
};

// The user id of the socket whose own end is peer and whose far end is local; none when the table
// has no such socket (the peer has gone, or lives in another network namespace).
std::optional<unsigned> FindLoopbackPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                              const std::string& table = "/proc/net/tcp");

}  // namespace corvane::network

namespace corvane::network {
// The user id this process runs under.
unsigned GetOwnUserId();
}  // namespace corvane::network
