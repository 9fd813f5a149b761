#pragma once
// The data server's TCP side on standalone asio: listens on the loopback address, accepts a
// bounded number of connections and only from the server's own user, cuts each stream into
// messages and writes the frames queued for each peer. Everything runs on the one thread that
// calls RunFor, except Send, which any thread may call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/noncopyable.h"

namespace corvane::network {

// One connected peer: its address text is the IP address, "|" and the port.
struct SystemAddress {
  std::string ip;
  std::uint16_t port = 0;
  std::uint64_t connection = 0;  // unique for the server's life

  std::string ToString() const { return ip + "|" + std::to_string(port); }
  bool operator==(const SystemAddress& other) const { return connection == other.connection; }
};

class PacketizedTcp : private corvane::noncopyable {
 public:
  struct Limits {
    std::size_t maxConnections = 10;
    std::size_t maxFrameBytes = 16u << 20;
    // A peer whose unsent bytes pass this when another frame comes for it is dropped.
    std::size_t maxUnsentBytes = 8u << 20;
  };
  struct Events {
    std::function<void(const SystemAddress&)> incoming;
    // The connection closed, from either side (never for a refused one, never during Stop).
    std::function<void(const SystemAddress&)> lost;
    // One whole message; false pauses reading from that peer.
    std::function<bool(const SystemAddress&, std::string&& message)> received;
    // Asked each round for a paused peer; true reads on.
    std::function<bool(const SystemAddress&)> mayResume;
  };

  PacketizedTcp(Limits limits, Events events);
  ~PacketizedTcp();

  // Listens on 127.0.0.1 at the port (0: any free one); false when that is not possible.
  bool Start(std::uint16_t port);
  bool IsRunning() const;
  std::uint16_t GetPort() const;
  // Closes every connection and the listener, reporting nothing. Not while RunFor runs.
  void Stop();

  // Handles the network's events for about this long (sooner once Interrupt was called).
  void RunFor(std::chrono::milliseconds duration);
  void Interrupt();
  // Reads on from the paused peers that may resume.
  void ResumePaused();

  // Any thread: queues the frame for each connection (unknown ones are skipped).
  void Send(std::shared_ptr<const std::string> frame, std::vector<std::uint64_t> connections);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::network
