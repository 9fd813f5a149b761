/*
 * Finds the user id behind a TCP connection from its two ends. FindPeerOwner first sends one
 * netlink request for the exact socket, and reads the text table line by line only when that gives
 * no owner. Both ways compare addresses and ports in host byte order, so each converts the
 * kernel's form first. An empty result means that no owner was found, which differs from user id
 * 0.
 */
#include "corvane/network/data_server/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane::network {
namespace {

// "0100007F:1C75": the address as the kernel prints its network-order word, and the port.
bool ParseEndpoint(const std::string& text, Ipv4Endpoint& endpoint) {
  // Eight address digits, the colon and four port digits make 13.
  if (text.size() != 13 || text[8] != ':') return false;
  const std::string word_text = text.substr(0, 8);
  const std::string port_text = text.substr(9);
  char* end = nullptr;
  const unsigned long word = std::strtoul(word_text.c_str(), &end, 16);
  if (*end != '\0') return false;
  const unsigned long port = std::strtoul(port_text.c_str(), &end, 16);
  if (*end != '\0') return false;
  // On a little-endian machine "0100007F" parses to 0x0100007F, and ntohl turns it into
  // 0x7F000001, 127.0.0.1. The port is printed in host order already: 1C75 is 7285.
  endpoint.address = ntohl(static_cast<std::uint32_t>(word));
  endpoint.port = static_cast<std::uint16_t>(port);
  return true;
}

bool Same(const Ipv4Endpoint& a, const Ipv4Endpoint& b) {
  return a.address == b.address && a.port == b.port;
}

}  // namespace

std::optional<unsigned> AskKernelForPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // Bounds the wait for an answer to one second; a timeout leaves the owner empty.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag this asks for one socket, not a listing.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The socket wanted is the peer's, so its end is the source and this server's the destination.
  message.request.id.idiag_sport = htons(peer.port);
  message.request.id.idiag_dport = htons(local.port);
  message.request.id.idiag_src[0] = htonl(peer.address);
  message.request.id.idiag_dst[0] = htonl(local.address);
  // No cookie is known yet, so this value asks for a match by addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<unsigned> owner;
  if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) == static_cast<ssize_t>(sizeof(message))) {
    // Aligned, because the bytes are read in place as netlink headers.
    alignas(nlmsghdr) char answer[8192];
    const ssize_t received = recv(fd, answer, sizeof(answer), 0);
    int left = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer); received > 0 && NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      // A kernel error comes as another message type, and ends the search without an owner.
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        break;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // The user id counts only when the socket described in the answer has both ends asked for.
      if (ntohs(found->id.idiag_sport) == peer.port && ntohs(found->id.idiag_dport) == local.port &&
          ntohl(found->id.idiag_src[0]) == peer.address &&
          ntohl(found->id.idiag_dst[0]) == local.address) {
        owner = found->idiag_uid;
      }
      break;
    }
  }
  close(fd);
  return owner;
}

std::optional<unsigned> FindPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local) {
  // Tests whether there is an answer, not its value: root's id 0 is one.
  if (auto owner = AskKernelForPeerOwner(peer, local)) return owner;
  return FindLoopbackPeerOwner(peer, local);
}

std::optional<unsigned> FindLoopbackPeerOwner(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                              const std::string& table) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the column heads
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, own, far, state, queues, timer, retransmits;
    unsigned uid = 0;
    // The user id is the eighth column; each pair of queue sizes or timer values is one word,
    // joined by a colon.
    if (!(fields >> slot >> own >> far >> state >> queues >> timer >> retransmits >> uid)) continue;
    Ipv4Endpoint own_end, far_end;
    if (!ParseEndpoint(own, own_end) || !ParseEndpoint(far, far_end)) continue;
    // A loopback connection is listed twice, once from each side. This order picks the connecting
    // side, not the server's own socket.
    if (Same(own_end, peer) && Same(far_end, local)) return uid;
  }
  return std::nullopt;
}

unsigned GetOwnUserId() { return static_cast<unsigned>(geteuid()); }

}  // namespace corvane::network
