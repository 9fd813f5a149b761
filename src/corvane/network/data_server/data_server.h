#pragma once
// Lets client applications on this computer drive one instance's data model: wires a
// RakNetServer to the instance's data registry (the registry's replies and change messages go
// out through the server) and to a client-message processor that runs the received commands.
// At most one runs per process: the application takes the process-wide lock before Start.

#include <cstdint>
#include <memory>
#include <mutex>

#include "corvane/core/noncopyable.h"

namespace corvane::data {
class ClientMessageProcessor;
class DataRegistry;
}  // namespace corvane::data

namespace corvane::network {

class RakNetServer;

class DataServer : private corvane::noncopyable {
 public:
  static constexpr std::uint16_t kPort = 7285;

  // port: where Start listens (tests give 0 for any free one).
  explicit DataServer(data::DataRegistry& registry, std::uint16_t port = kPort);
  // Detaches the registry's outgoing queue, stops the processor watching, releases the process
  // lock, then deletes the processor and the server.
  ~DataServer();

  // The process-wide data-server lock, taken without waiting (empty when another holds it).
  static std::unique_lock<std::mutex> TryLockProcess();
  // Keeps the lock for the object's life.
  void HoldProcessLock(std::unique_lock<std::mutex> lock) { processLock_ = std::move(lock); }
  bool HoldsProcessLock() const { return processLock_.owns_lock(); }

  // Creates and starts the server; a second call logs an ERROR and changes nothing.
  void Start();

  // Message thread, on each timer tick: the server's commands (the connected and disconnected
  // listeners), then every waiting client message, oldest first.
  void Tick();

  RakNetServer* GetServer() const { return server_.get(); }
  data::ClientMessageProcessor* GetProcessor() const { return processor_.get(); }

 private:
  data::DataRegistry& registry_;
  std::uint16_t port_;
  std::unique_ptr<RakNetServer> server_;
  std::unique_ptr<data::ClientMessageProcessor> processor_;
  std::unique_lock<std::mutex> processLock_;
};

}  // namespace corvane::network
