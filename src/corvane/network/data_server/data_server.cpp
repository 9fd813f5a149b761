/*
 * Connects a TCP server, a data registry and a message processor, and drives them from Tick. Start
 * gives the registry the server's outgoing queue and the processor its incoming one. These links
 * are raw pointers, which sets the order of teardown: the links are cut first, then the processor
 * goes, then the server that its hooks point to.
 */
#include "corvane/network/data_server/data_server.h"

#include <utility>

#include "corvane/data/client_message_processor.h"
#include "corvane/data/data_registry.h"
#include "corvane/log/log.h"
#include "corvane/network/data_server/rak_net_server.h"

namespace corvane::network {
namespace {

// A local static gives each DataServer in the process the same mutex, created on first use.
std::mutex& ProcessMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

DataServer::DataServer(data::DataRegistry& registry, std::uint16_t port)
    : registry_(registry), port_(port) {}

DataServer::~DataServer() {
  if (server_) {
    registry_.SetOutgoingQueue(nullptr);
    processor_->WatchClientMessages(nullptr);
  }
  // A std::mutex has to be unlocked by the thread that locked it, so destruction belongs on that
  // thread.
  if (processLock_.owns_lock()) processLock_.unlock();
  processor_.reset();
  server_.reset();
}

std::unique_lock<std::mutex> DataServer::TryLockProcess() {
  return std::unique_lock<std::mutex>(ProcessMutex(), std::try_to_lock);
}

void DataServer::Start() {
  if (server_) {
    CORVANE_LOG(ERROR, log::Application) << "Data server already created";
    return;
  }
  server_ = std::make_unique<RakNetServer>("Server");
  if (!server_->IsTcpRunning()) {
    if (server_->StartTcp(port_)) {
      server_->StartReceiving();
    } else {
      CORVANE_LOG(WARNING, log::Network) << "Failed to start server on port: " << port_;
    }
  }
  RakNetServer* server = server_.get();
  data::DataRegistry* registry = &registry_;
  // Counted when the listener runs, on the message thread: several handshakes may have come in
  // since the last tick, so any client at all switches the changes on.
  server_->AddConnectedListener([server, registry] {
    if (server->GetClientCount() >= 1) registry->SetWantsChanges(true);
  });
  server_->AddDisconnectedListener([server, registry] {
    // With two clients, the first to leave finds a count of 1 and the changes stay on.
    if (server->GetClientCount() == 0) registry->SetWantsChanges(false);
  });
  registry_.SetOutgoingQueue(&server_->GetOutgoing());
  processor_ = std::make_unique<data::ClientMessageProcessor>(registry_);
  processor_->SetMessageHooks([server] { server->BeginIncomingMessage(); },
                              [server] { server->EndIncomingMessages(); });
  processor_->WatchClientMessages(&server_->GetIncoming());
}

void DataServer::Tick() {
  if (!server_) return;
  // Commands go first, so a handshake already queued switches the changes on before the texts
  // behind it run.
  server_->GetCommands().Flush();
  if (processor_) processor_->ProcessClientMessages();
}

}  // namespace corvane::network
