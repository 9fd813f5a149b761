// The owner of a loopback peer, from a written socket table and from the kernel's own.

#include "corvane/network/data_server/peer_owner.h"

#include <gtest/gtest.h>

#include "data_server_fixture.h"
#include "support/temp_dir.h"

namespace corvane::network {
namespace {

constexpr Ipv4Endpoint kServer{0x7F000001, 7285};

TEST(PeerOwner, FindsTheConnectingSocketInTheTable) {
  corvane::test::TempDir dir;
  const std::string table = dir / "tcp";
  corvane::test::WriteFile(
      table,
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      // The server's own end of the connection: not the peer's socket.
      "   0: 0100007F:1C75 0100007F:A2B4 01 00000000:00000000 00:00000000 00000000     0        "
      "0 1 1 0000000000000000 20 4 30 10 -1\n"
      "   1: 0100007F:A2B4 0100007F:1C75 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 2 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0200007F:A2B5 0100007F:1C75 01 00000000:00000000 00:00000000 00000000 65534        "
      "0 3 1 0000000000000000 20 4 30 10 -1\n"
      "   3: broken line\n");
  EXPECT_EQ(FindLoopbackPeerOwner({0x7F000001, 0xA2B4}, kServer, table), 1000u);
  EXPECT_EQ(FindLoopbackPeerOwner({0x7F000002, 0xA2B5}, kServer, table), 65534u);
  // The address is from row 1 and the port from row 2; no row has both, so matching on either
  // alone would fail here.
  EXPECT_EQ(FindLoopbackPeerOwner({0x7F000001, 0xA2B5}, kServer, table), std::nullopt);
  EXPECT_EQ(FindLoopbackPeerOwner({0x7F000001, 0xA2B4}, {0x7F000001, 7286}, table), std::nullopt);
  EXPECT_EQ(FindLoopbackPeerOwner({0x7F000001, 0xA2B4}, kServer, dir / "missing"), std::nullopt);
}

TEST(PeerOwner, AConnectionOfThisProcessIsOurs) {
  corvane::test::LogCapture log;
  quillfin::model::InstanceModel model;
  DataServer server(model.GetRegistry(), 0);
  server.Start();
  // No handshake is needed: the lookups go by the TCP connection, not by the server's list of
  // clients.
  network::test::Client client(server.GetServer()->GetPort());
  ASSERT_TRUE(client.connected());
  const Ipv4Endpoint peer{0x7F000001, client.LocalPort()};
  const Ipv4Endpoint local{0x7F000001, server.GetServer()->GetPort()};
  EXPECT_EQ(AskKernelForPeerOwner(peer, local), GetOwnUserId());
  EXPECT_EQ(FindLoopbackPeerOwner(peer, local), GetOwnUserId());
  // The server's own end is no connecting socket of a peer.
  EXPECT_EQ(AskKernelForPeerOwner(local, peer), GetOwnUserId());
  // No connection comes from port 1, which has to give no owner rather than a default one.
  EXPECT_EQ(AskKernelForPeerOwner({0x7F000001, 1}, local), std::nullopt);
}

}  // namespace
}  // namespace corvane::network
