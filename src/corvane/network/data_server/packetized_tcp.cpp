/*
 * Runs the accept, read and write chains of a loopback TCP server on one asio context. Incoming
 * bytes go from Read into the connection's FrameReader, and Pump hands each whole frame to the
 * received event until more bytes are needed or the receiver asks for a pause. Outgoing frames
 * enter through Send into a locked outbox, which DeliverOutbox empties on the network thread into
 * each peer's write queue. Connections, readers and write queues have no lock, so they may be
 * touched only there, or while RunFor is not running. The received and mayResume events are called
 * without a check and must be set.
 */
#include "corvane/network/data_server/packetized_tcp.h"

#include <array>
#include <asio.hpp>
#include <deque>
#include <mutex>
#include <utility>

#include "corvane/log/log.h"
#include "corvane/network/data_server/frame_reader.h"
#include "corvane/network/data_server/peer_owner.h"

namespace corvane::network {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// State of one accepted peer. Outstanding reads and writes hold a shared pointer to it, so it
// outlives its removal from the map until their handlers have run.
struct Connection {
  Connection(asio::ip::tcp::socket s, SystemAddress a, std::size_t max_frame)
      : socket(std::move(s)), address(std::move(a)), reader(max_frame) {}

  asio::ip::tcp::socket socket;
  SystemAddress address;
  FrameReader reader;
  std::array<char, kReadChunk> chunk{};
  // Shared pointers, because one frame may wait in the queues of several peers at once.
  std::deque<std::shared_ptr<const std::string>> writes;
  // Sum of the sizes of the frames in writes, including those in flight until their whole write
  // has completed.
  std::size_t unsent = 0;
  std::size_t inFlight = 0;  // frames at the front of writes that the running write carries
  // At most one async_write may run on a socket at a time, or the bytes of two frames could mix.
  bool writing = false;
  // While set, no read is outstanding, though the reader may still hold whole frames.
  bool paused = false;
  bool closed = false;
};

}  // namespace

struct PacketizedTcp::Impl {
  Impl(Limits l, Events e) : limits(l), events(std::move(e)) {}

  void Accept();
  void OnAccepted(asio::ip::tcp::socket socket);
  void Read(const std::shared_ptr<Connection>& connection);
  void Pump(const std::shared_ptr<Connection>& connection);
  void Queue(const std::shared_ptr<Connection>& connection,
             const std::shared_ptr<const std::string>& frame);
  void Write(const std::shared_ptr<Connection>& connection);
  void DeliverOutbox();
  // By value: the caller's pointer may be the map entry that Close erases.
  void Close(std::shared_ptr<Connection> connection, bool report);

  Limits limits;
  Events events;
  asio::io_context io;
  // Keeps run_for waiting for its full duration even when no operation is outstanding.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::ip::tcp::acceptor acceptor{io};
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t nextConnection = 1;
  std::uint16_t port = 0;
  // Frames handed over by other threads; one wake-up of the network thread takes them all.
  std::mutex outboxMutex;
  std::vector<std::pair<std::shared_ptr<const std::string>, std::vector<std::uint64_t>>> outbox;
};

void PacketizedTcp::Impl::Accept() {
  acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    // A closed listener ends the chain here. After other errors, such as a peer that gave up
    // early, the next accept is still started.
    if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!error) OnAccepted(std::move(socket));
    Accept();
  });
}

void PacketizedTcp::Impl::OnAccepted(asio::ip::tcp::socket socket) {
  asio::error_code error;
  const auto remote = socket.remote_endpoint(error);
  if (error || !remote.address().is_v4()) return;
  SystemAddress address{remote.address().to_string(), remote.port(), 0};
  // The count is checked before the owner, so a full server spends no kernel lookup on the peer.
  if (connections.size() >= limits.maxConnections) {
    CORVANE_LOG(INFO, log::Network) << "The server is full.";
    socket.close(error);
    return;
  }
  const auto local = socket.local_endpoint(error);
  // The peer's own socket is the one looked up, so its end comes first and this side's second.
  const auto owner = error ? std::nullopt
                           : FindPeerOwner({remote.address().to_v4().to_uint(), remote.port()},
                                           {local.address().to_v4().to_uint(), local.port()});
  // An unknown owner is refused like a foreign one, and so is root when the server runs under
  // another id.
  if (!owner || *owner != GetOwnUserId()) {
    CORVANE_LOG(WARNING, log::Network)
        << "Refused a connection of another user from " << address.ToString();
    socket.close(error);
    return;
  }
  socket.set_option(asio::ip::tcp::no_delay(true), error);
  address.connection = nextConnection++;
  auto connection = std::make_shared<Connection>(std::move(socket), address, limits.maxFrameBytes);
  connections.emplace(address.connection, connection);
  // Reported before the first read starts, so this event precedes each message or loss of the same
  // peer.
  if (events.incoming) events.incoming(address);
  Read(connection);
}

void PacketizedTcp::Impl::Read(const std::shared_ptr<Connection>& connection) {
  connection->socket.async_read_some(
      asio::buffer(connection->chunk),
      [this, connection](const asio::error_code& error, std::size_t count) {
        // Close cancels the outstanding read, but its handler still runs; the flag ends the chain
        // here.
        if (connection->closed) return;
        // A peer's normal disconnect comes this way too, as asio's end-of-file error.
        if (error) {
          Close(connection, true);
          return;
        }
        connection->reader.Append(connection->chunk.data(), count);
        Pump(connection);
      });
}

// Hands out the frames already buffered before asking the socket for more, as one chunk may hold
// several. A new read starts only at kNeedMore, which keeps a single read on the chunk buffer.
void PacketizedTcp::Impl::Pump(const std::shared_ptr<Connection>& connection) {
  std::string frame;
  for (;;) {
    switch (connection->reader.Next(frame)) {
      case FrameReader::Result::kFrame: {
        const bool read_on = events.received(connection->address, std::move(frame));
        if (connection->closed) return;
        if (!read_on) {
          // With no read started, the peer's further bytes back up in TCP, and frames left in the
          // reader wait for ResumePaused.
          connection->paused = true;
          return;
        }
        break;
      }
      case FrameReader::Result::kNeedMore:
        Read(connection);
        return;
      case FrameReader::Result::kTooLarge:
        CORVANE_LOG(WARNING, log::Network)
            << "A message of " << connection->reader.GetRefusedLength()
            << " bytes is too large; closing the connection of " << connection->address.ToString();
        Close(connection, true);
        return;
    }
  }
}

void PacketizedTcp::Impl::Queue(const std::shared_ptr<Connection>& connection,
                                const std::shared_ptr<const std::string>& frame) {
  // Tested before the new frame is added, so the queue may pass the limit by one frame. With a
  // limit of 8 MiB and exactly 8 MiB waiting, a 1 MiB frame is still taken; the next one finds 9
  // MiB and drops the peer.
  if (connection->unsent > limits.maxUnsentBytes) {
    CORVANE_LOG(WARNING, log::Network) << "Dropping " << connection->address.ToString() << ": "
                                       << connection->unsent << " bytes wait unsent";
    // The reference may be to the map entry that Close erases, so it must not be used afterwards.
    Close(connection, true);
    return;
  }
  connection->writes.push_back(frame);
  connection->unsent += frame->size();
  // During a running write the frame just waits: the completion handler starts the next write.
  if (!connection->writing) Write(connection);
}

void PacketizedTcp::Impl::Write(const std::shared_ptr<Connection>& connection) {
  // Every frame waiting goes out in one write (up to a bound on the pieces of one system call).
  constexpr std::size_t kMaxPieces = 64;
  std::vector<asio::const_buffer> pieces;
  for (const auto& frame : connection->writes) {
    if (pieces.size() == kMaxPieces) break;
    pieces.push_back(asio::buffer(*frame));
  }
  connection->writing = true;
  // Frames may join the queue while this write runs, so the handler must remove just the ones it
  // carried. Of 70 waiting, 64 go now, and the other 6 leave with any newcomers in the next write.
  connection->inFlight = pieces.size();
  asio::async_write(connection->socket, pieces,
                    [this, connection](const asio::error_code& error, std::size_t) {
                      // Close has emptied writes, so the removal below would pop from an empty
                      // queue.
                      if (connection->closed) return;
                      if (error) {
                        Close(connection, true);
                        return;
                      }
                      for (std::size_t i = 0; i < connection->inFlight; ++i) {
                        connection->unsent -= connection->writes.front()->size();
                        connection->writes.pop_front();
                      }
                      connection->inFlight = 0;
                      if (connection->writes.empty()) {
                        connection->writing = false;
                      } else {
                        Write(connection);
                      }
                    });
}

void PacketizedTcp::Impl::DeliverOutbox() {
  std::vector<std::pair<std::shared_ptr<const std::string>, std::vector<std::uint64_t>>> batch;
  {
    std::lock_guard<std::mutex> lock(outboxMutex);
    // Swapping keeps the lock short and leaves the outbox empty, which tells the next Send to post
    // a new wake-up.
    batch.swap(outbox);
  }
  for (const auto& [frame, recipients] : batch) {
    for (const auto id : recipients) {
      // Looked up anew for each frame, since Queue may have closed the peer over an earlier one.
      const auto found = connections.find(id);
      if (found != connections.end()) Queue(found->second, frame);
    }
  }
}

void PacketizedTcp::Impl::Close(std::shared_ptr<Connection> connection, bool report) {
  if (connection->closed) return;
  // Set first, so that a second call does nothing and a loss is reported at most once.
  connection->closed = true;
  asio::error_code ignored;
  connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  connection->socket.close(ignored);
  connection->writes.clear();
  connection->unsent = 0;
  connections.erase(connection->address.connection);
  if (report && events.lost) events.lost(connection->address);
}

PacketizedTcp::PacketizedTcp(Limits limits, Events events)
    : impl_(std::make_unique<Impl>(limits, std::move(events))) {}

PacketizedTcp::~PacketizedTcp() { Stop(); }

bool PacketizedTcp::Start(std::uint16_t port) {
  if (IsRunning()) return false;
  asio::error_code error;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol(), error);
  // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
  if (!error) impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    asio::error_code ignored;
    // IsRunning asks whether the acceptor is open, so a half-prepared one must not stay open.
    impl_->acceptor.close(ignored);
    return false;
  }
  // Asked of the socket, because for port 0 the system has picked the number.
  impl_->port = impl_->acceptor.local_endpoint(error).port();
  impl_->Accept();
  return true;
}

bool PacketizedTcp::IsRunning() const { return impl_->acceptor.is_open(); }

std::uint16_t PacketizedTcp::GetPort() const { return impl_->port; }

void PacketizedTcp::Stop() {
  asio::error_code ignored;
  impl_->acceptor.close(ignored);
  // A copy, because Close erases from the map being walked.
  const auto connections = impl_->connections;
  for (const auto& entry : connections) impl_->Close(entry.second, false);
}

void PacketizedTcp::RunFor(std::chrono::milliseconds duration) {
  // A stopped context returns from run_for at once until it is restarted. This also forgets an
  // Interrupt that came between two rounds, so a caller's loop needs its own flag to end.
  impl_->io.restart();
  impl_->io.run_for(duration);
}

void PacketizedTcp::Interrupt() { impl_->io.stop(); }

void PacketizedTcp::ResumePaused() {
  const auto connections = impl_->connections;
  for (const auto& entry : connections) {
    const auto& connection = entry.second;
    if (!connection->paused || connection->closed) continue;
    if (!impl_->events.mayResume(connection->address)) continue;
    connection->paused = false;
    // Pump rather than Read: frames already in the reader will not come from the socket again.
    impl_->Pump(connection);
  }
}

void PacketizedTcp::Send(std::shared_ptr<const std::string> frame,
                         std::vector<std::uint64_t> connections) {
  if (connections.empty()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(impl_->outboxMutex);
    // A filled outbox already has a delivery posted that will take this frame too: three sends
    // before the network thread gets to run post one delivery.
    wake = impl_->outbox.empty();
    impl_->outbox.emplace_back(std::move(frame), std::move(connections));
  }
  if (wake) asio::post(impl_->io, [this] { impl_->DeliverOutbox(); });
}

}  // namespace corvane::network
