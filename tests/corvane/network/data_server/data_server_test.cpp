// The data server's start and its process-wide lock.

#include "corvane/network/data_server/data_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "corvane/model/instance_model.h"
#include "corvane/network/data_server/rak_net_server.h"
#include "support/log_capture.h"

namespace corvane::network {
namespace {

// A socket that holds a loopback port; its port.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the value initialisation, so the kernel picks a free one, and
    // getsockname below tells which.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Linux lets two sockets with SO_REUSEADDR bind the same port, but not while one of them
    // listens.
    listen(fd_, 1);
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(DataServer, APortInUseLeavesTheServerWithoutThreadAndASecondStartChangesNothing) {
  corvane::test::LogCapture log;
  quillfin::model::InstanceModel model;
  PortHolder holder;
  DataServer server(model.GetRegistry(), holder.port());
  server.Start();
  // Read straight after Start without a tick, so the warning has to be logged before Start
  // returns.
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "[Network] Failed to start server on port: " +
                                                     std::to_string(holder.port())));
  ASSERT_NE(server.GetServer(), nullptr);
  EXPECT_FALSE(server.GetServer()->IsReceiving());
  // The rest of the start still ran: the registry talks to the server's queue.
  EXPECT_EQ(model.GetRegistry().GetOutgoingQueue(), &server.GetServer()->GetOutgoing());
  ASSERT_NE(server.GetProcessor(), nullptr);

  // Kept to show that the second call leaves the same object in place; a replaced server would
  // leave the registry pointing at a dead queue.
  RakNetServer* first = server.GetServer();
  server.Start();
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Application] Data server already created"));
  EXPECT_EQ(server.GetServer(), first);
  server.Tick();
}

TEST(DataServer, TheProcessLockIsHeldByOneServerAtATime) {
  quillfin::model::InstanceModel model;
  auto first = std::make_unique<DataServer>(model.GetRegistry(), 0);
  // The server takes over the lock object, so the lock is held as long as the server lives, and
  // the reset below is what frees it.
  first->HoldProcessLock(DataServer::TryLockProcess());
  EXPECT_TRUE(first->HoldsProcessLock());
  EXPECT_FALSE(DataServer::TryLockProcess().owns_lock());
  first.reset();
  auto again = DataServer::TryLockProcess();
  EXPECT_TRUE(again.owns_lock());
}

TEST(DataServer, WithoutStartNothingIsTouched) {
  quillfin::model::InstanceModel model;
  {
    // The inner scope ends before the registry is checked, so the null queue covers the destructor
    // of a server never started as well as its tick.
    DataServer server(model.GetRegistry(), 0);
    server.Tick();
    EXPECT_EQ(server.GetServer(), nullptr);
  }
  EXPECT_EQ(model.GetRegistry().GetOutgoingQueue(), nullptr);
}

}  // namespace
}  // namespace corvane::network
