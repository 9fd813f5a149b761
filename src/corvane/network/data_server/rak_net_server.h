#pragma once
// The data server's network end: client applications on this computer connect over TCP, open
// with the handshake and then send one JSON data command per message. Received texts wait in the
// incoming queue for the message thread; texts pushed onto the outgoing queue go out at once, a
// request's reply to its sender alone and everything else to every client that shook hands.
// The receive thread runs the sockets; the connected and disconnected listeners run on the
// message thread, when it drains the command queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/core/noncopyable.h"
#include "corvane/network/data_server/bit_stream.h"
#include "corvane/network/data_server/packetized_tcp.h"
#include "corvane/thread/command_queue.h"
#include "corvane/thread/message_queue.h"

namespace corvane::network {

class RakNetServer : private corvane::noncopyable {
 public:
  using Clients = std::map<std::string, SystemAddress>;
  using Listener = std::function<void()>;

  static constexpr std::uint16_t kMaxConnections = 10;
  static constexpr std::uint64_t kCommandSlots = 256;
  static constexpr std::chrono::milliseconds kReceiveRound{30};
  static constexpr std::uint8_t kHandshakeMessage = 135;
  static constexpr std::uint8_t kDataMessage = 136;
  // What a client's first message must carry, byte for byte.
  static constexpr char kHandshake[] = "CorvaneTrove1";
  static constexpr std::size_t kHandshakeLength = sizeof(kHandshake) - 1;
  // Bounds on what one peer can make the server hold.
  static constexpr std::size_t kMaxFrameBytes = 16u << 20;
  static constexpr std::size_t kMaxUnsentBytes = 8u << 20;
  static constexpr std::size_t kMaxWaitingTexts = 128;
  static constexpr std::size_t kMaxWaitingBytes = 16u << 20;

  explicit RakNetServer(std::string name);
  // Stops the receive thread (within one round), then the sockets.
  ~RakNetServer();

  const std::string& GetName() const { return name_; }

  // Listens on 127.0.0.1 at the port (0: any free one); false when it cannot.
  bool StartTcp(std::uint16_t port);
  bool IsTcpRunning() const { return tcp_.IsRunning(); }
  std::uint16_t GetPort() const { return tcp_.GetPort(); }
  // Sets running and starts the receive thread.
  void StartReceiving();
  bool IsReceiving() const { return receiveThread_.joinable(); }

  // Registered before the receive thread starts.
  void AddConnectedListener(Listener listener);
  void AddDisconnectedListener(Listener listener);
  void NotifyConnected();
  void NotifyDisconnected();

  // Receive thread: forgets the client, or warns when it is not one.
  void RemoveClient(const SystemAddress& address);
  std::size_t GetClientCount() const;
  Clients GetClients() const;

  thread::MessageQueue& GetIncoming() { return incoming_; }
  thread::MessageQueue& GetOutgoing() { return outgoing_; }
  thread::CommandQueue& GetCommands() { return commands_; }

  // Message thread: the incoming texts are handed out oldest first; before each one is handled
  // its sender becomes the current sender, which a reply sent meanwhile goes to.
  void BeginIncomingMessage();
  void EndIncomingMessages();

  // Message thread: hands a finished frame to the receive thread for the text's recipients.
  void Send(std::string frame, const std::string& text);

 private:
  struct Waiting {
    std::atomic<std::size_t> texts{0};
    std::atomic<std::size_t> bytes{0};
  };
  struct Pending {
    std::string key;
    std::shared_ptr<Waiting> waiting;
    std::size_t bytes;
  };

  void ReceiveLoop();
  void OnIncoming(const SystemAddress& address);
  void OnLost(const SystemAddress& address);
  bool OnMessage(const SystemAddress& sender, std::string&& message);
  void OnHandshake(const SystemAddress& sender, BitStream& stream);
  bool OnData(const SystemAddress& sender, BitStream& stream);
  bool MayRead(std::uint64_t connection) const;
  void QueueCommand(void (RakNetServer::*function)());
  std::vector<std::uint64_t> PickRecipients(const std::string& text) const;

  std::string name_;
  PacketizedTcp tcp_;
  mutable std::mutex clientsMutex_;
  Clients clients_;
  thread::MessageQueue incoming_;
  thread::MessageQueue outgoing_;
  thread::CommandQueue commands_;
  std::atomic<bool> running_{false};
  std::thread receiveThread_;
  std::vector<Listener> connectedListeners_;
  std::vector<Listener> disconnectedListeners_;

  // The senders of the incoming texts, in the same order; each peer's waiting texts counted.
  mutable std::mutex pendingMutex_;
  std::deque<Pending> pending_;
  std::map<std::uint64_t, std::shared_ptr<Waiting>> waiting_;  // receive thread only
  std::string currentSender_;                                  // message thread only
};

// Sends the text as a data message to its recipients; a text too long for the length field is
// refused with an ERROR.
void WriteMessage(RakNetServer& server, const std::string& text);

}  // namespace corvane::network
