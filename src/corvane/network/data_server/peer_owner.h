#pragma once
// Who owns the other end of a loopback TCP connection: the kernel knows the connecting socket
// with its owner's user id, asked for that one socket over its socket-diagnostics interface, or
// listed with all others in its socket table (/proc/net/tcp).

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::network {

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order: 127.0.0.1 is 0x7F000001
  std::uint16_t port = 0;
};

// The owner of the connecting socket, asked of the kernel for that socket alone (a table of many
// thousand closing sockets costs milliseconds to list), or else found in the table.
std::optional<unsigned> FindPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local);
// The kernel's socket-diagnostics answer alone; none when it gives none.
std::optional<unsigned> AskKernelForPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local);

// The user id of the socket whose own end is peer and whose far end is local; none when the table
// has no such socket (the peer has gone, or lives in another network namespace).
std::optional<unsigned> FindLoopbackPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                              const std::string& table = "/proc/net/tcp");

}  // namespace corvane::network

namespace corvane::network {
// The user id this process runs under.
unsigned GetOwnUserId();
}  // namespace corvane::network
