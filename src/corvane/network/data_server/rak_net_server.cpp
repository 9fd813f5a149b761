/*
 * Speaks the message protocol on top of PacketizedTcp and keeps the clients that have shaken
 * hands. On the receive thread, TCP events turn into log lines, client changes, queued listener
 * commands, or texts in incoming_. The message thread handles those texts, and
 * BeginIncomingMessage must run once before each, because pending_ holds one entry per text in the
 * same order. That entry names the sender, to whom a request's reply goes back; other outgoing
 * texts go to every client. The client map and pending_ each have a mutex, as both threads use
 * them.
 */
#include "corvane/network/data_server/rak_net_server.h"

#include <cstring>
#include <limits>
#include <utility>

#include "corvane/data/command_response.h"
#include "corvane/log/log.h"

namespace corvane::network {
namespace {

// A request's reply starts so; change messages are JSON objects.
bool IsRequestReply(const std::string& text) {
  static const std::string prefix = std::string(data::kResponseToRequestID) + ":";
  return text.compare(0, prefix.size(), prefix) == 0;
}

constexpr char kClientDisconnected[] = "A client has disconnected.";

// Connection notices that a peer may send: logged, and some remove the sender.
struct Notice {
  std::uint8_t identifier;
  const char* text;
  bool removesSender;
};
// Looked through before the handshake and data identifiers, so a number listed here does not reach
// them.
constexpr Notice kNotices[] = {
    {19, "A connection is incoming.", false},
    {20, "The server is full.", false},
    {21, kClientDisconnected, true},
    {22, "A client lost the connection.", true},
    {31, "Another client has disconnected.", true},
    {32, "Another client has lost the connection.", true},
    {33, "Another client has connected.", false},
};

}  // namespace

RakNetServer::RakNetServer(std::string name)
    : name_(std::move(name)),
      tcp_(PacketizedTcp::Limits{kMaxConnections, kMaxFrameBytes, kMaxUnsentBytes},
           PacketizedTcp::Events{
               [this](const SystemAddress& address) { OnIncoming(address); },
               [this](const SystemAddress& address) { OnLost(address); },
               [this](const SystemAddress& sender, std::string&& message) {
                 return OnMessage(sender, std::move(message));
               },
               [this](const SystemAddress& address) { return MayRead(address.connection); }}),
      commands_("RakNetServer", kCommandSlots) {
  outgoing_.SetListener([this](const std::string&) {
    // PickRecipients reads currentSender_, so a reply has to be written before the next message
    // begins.
    outgoing_.Process([this](const std::string& text) { WriteMessage(*this, text); });
  });
}

RakNetServer::~RakNetServer() {
  // The flag comes before Interrupt, or the woken loop could start another round. The join comes
  // before Stop, which must not run beside RunFor.
  running_ = false;
  tcp_.Interrupt();
  if (receiveThread_.joinable()) receiveThread_.join();
  connectedListeners_.clear();
  disconnectedListeners_.clear();
  tcp_.Stop();
  outgoing_.SetListener({});
}

bool RakNetServer::StartTcp(std::uint16_t port) { return tcp_.Start(port); }

void RakNetServer::StartReceiving() {
  if (receiveThread_.joinable()) return;
  running_ = true;
  receiveThread_ = std::thread([this] { ReceiveLoop(); });
}

// The listener lists have no lock, so adding must not overlap with the flush that calls them.
void RakNetServer::AddConnectedListener(Listener listener) {
  connectedListeners_.push_back(std::move(listener));
}

void RakNetServer::AddDisconnectedListener(Listener listener) {
  disconnectedListeners_.push_back(std::move(listener));
}

void RakNetServer::NotifyConnected() {
  for (const auto& listener : connectedListeners_) listener();
}

void RakNetServer::NotifyDisconnected() {
  for (const auto& listener : disconnectedListeners_) listener();
}

void RakNetServer::ReceiveLoop() {
  while (running_) {
    tcp_.RunFor(kReceiveRound);
    // Paused peers are asked about between rounds, so reading goes on up to a round after enough
    // texts were taken.
    tcp_.ResumePaused();
  }
}

void RakNetServer::OnIncoming(const SystemAddress& address) {
  CORVANE_LOG(INFO, log::Network) << "A connection is incoming.";
  CORVANE_LOG(INFO, log::Network) << "Accepted peer " << address.ToString();
  waiting_[address.connection] = std::make_shared<Waiting>();
}

void RakNetServer::OnLost(const SystemAddress& address) {
  CORVANE_LOG(INFO, log::Network) << kClientDisconnected;
  // Entries in pending_ share the counters, so texts of a lost peer can still be counted off
  // later.
  waiting_.erase(address.connection);
  RemoveClient(address);
}

bool RakNetServer::OnMessage(const SystemAddress& sender, std::string&& message) {
  BitStream stream(message);
  std::uint8_t identifier = 0;
  if (!stream.ReadByte(identifier)) return true;  // an empty message carries nothing
  for (const auto& notice : kNotices) {
    if (notice.identifier != identifier) continue;
    CORVANE_LOG(INFO, log::Network) << notice.text;
    // Only the client entry goes. The connection stays open, and a new handshake can add the peer
    // again.
    if (notice.removesSender) RemoveClient(sender);
    return true;
  }
  switch (identifier) {
    case kHandshakeMessage:
      OnHandshake(sender, stream);
      break;
    case kDataMessage: {
      bool is_client = false;
      {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        is_client = clients_.count(sender.ToString()) != 0;
      }
      if (is_client) return OnData(sender, stream);
      // From a peer that has not shaken hands: like any unknown message.
      [[fallthrough]];
    }
    default:
      CORVANE_LOG(INFO, log::Network)
          << "Message with identifier " << static_cast<int>(identifier) << " has arrived.";
      break;
  }
  return true;
}

void RakNetServer::OnHandshake(const SystemAddress& sender, BitStream& stream) {
  std::string text;
  ReadString(stream, text);
  if (text.size() == kHandshakeLength &&
      std::memcmp(text.data(), kHandshake, kHandshakeLength) == 0) {
    // The lock ends with this branch, before QueueCommand: that call may wait for the message
    // thread, whose listeners may need the same mutex for GetClientCount.
    std::lock_guard<std::mutex> lock(clientsMutex_);
    clients_[sender.ToString()] = sender;
  } else {
    CORVANE_LOG(INFO, log::Network) << "Received invalid handshake message";
  }
  // Queued whatever the text was, so a connected listener has to ask for the client count instead
  // of counting calls.
  QueueCommand(&RakNetServer::NotifyConnected);
}

bool RakNetServer::OnData(const SystemAddress& sender, BitStream& stream) {
  std::string text;
  // A broken or empty text is dropped without pausing the peer.
  if (!ReadString(stream, text) || text.empty()) return true;
  auto& waiting = waiting_[sender.connection];
  if (!waiting) waiting = std::make_shared<Waiting>();
  // Taken now, because the text is moved away below.
  const std::size_t bytes = text.size();
  waiting->texts += 1;
  waiting->bytes += bytes;
  {
    // The entry goes in before the text is pushed; otherwise the message thread could take a text
    // whose sender is not recorded yet.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.push_back(Pending{sender.ToString(), waiting, bytes});
  }
  incoming_.Push(std::move(text));
  return MayRead(sender.connection);
}

// False once either counter has reached its limit. The text that reaches it is already queued, so
// only what follows waits. A connection without counters may read.
bool RakNetServer::MayRead(std::uint64_t connection) const {
  const auto found = waiting_.find(connection);
  if (found == waiting_.end()) return true;
  return found->second->texts < kMaxWaitingTexts && found->second->bytes < kMaxWaitingBytes;
}

void RakNetServer::RemoveClient(const SystemAddress& address) {
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto entry = clients_.begin(); entry != clients_.end(); ++entry) {
      // Equality compares connection ids, so an old connection cannot remove a newer client that
      // has the same address and port.
      if (entry->second == address) {
        clients_.erase(entry);
        found = true;
        break;
      }
    }
  }
  // Also reached when a peer is lost that never shook hands, or that a notice had removed before.
  if (!found) {
    CORVANE_LOG(WARNING, log::Network) << "The client is already disconnected!";
    return;
  }
  QueueCommand(&RakNetServer::NotifyDisconnected);
}

// Yields until commands_ has a free slot, which takes a flush on the message thread, so no lock
// that a listener needs may be held here.
void RakNetServer::QueueCommand(void (RakNetServer::*function)()) {
  while (!commands_.Push(thread::LifetimeToken{}, function, this)) std::this_thread::yield();
}

std::size_t RakNetServer::GetClientCount() const {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  return clients_.size();
}

RakNetServer::Clients RakNetServer::GetClients() const {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  return clients_;
}

void RakNetServer::BeginIncomingMessage() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (pending_.empty()) {
    // Without an entry there is no one to answer, and an old sender must not get the reply.
    currentSender_.clear();
    return;
  }
  Pending& next = pending_.front();
  currentSender_ = std::move(next.key);
  // Counting off here, as handling begins, is what lets MayRead turn true for a paused peer.
  next.waiting->texts -= 1;
  next.waiting->bytes -= next.bytes;
  pending_.pop_front();
}

// After the last message a reply finds no client under the empty key and is dropped.
void RakNetServer::EndIncomingMessages() { currentSender_.clear(); }

std::vector<std::uint64_t> RakNetServer::PickRecipients(const std::string& text) const {
  std::vector<std::uint64_t> recipients;
  std::lock_guard<std::mutex> lock(clientsMutex_);
  if (IsRequestReply(text)) {
    // The sender may have left since its request came; the reply then has no recipient and goes to
    // no one else.
    const auto sender = clients_.find(currentSender_);
    if (sender != clients_.end()) recipients.push_back(sender->second.connection);
    return recipients;
  }
  recipients.reserve(clients_.size());
  for (const auto& entry : clients_) recipients.push_back(entry.second.connection);
  return recipients;
}

// The text only selects the recipients; the frame is what gets sent, one shared copy for all of
// them.
void RakNetServer::Send(std::string frame, const std::string& text) {
  auto recipients = PickRecipients(text);
  if (recipients.empty()) return;
  tcp_.Send(std::make_shared<const std::string>(std::move(frame)), std::move(recipients));
}

// Frames a text and sends it. The longest text is 4,294,967,290 bytes, as 5 more make
// 4,294,967,295, the largest 32-bit number; a longer one is logged and dropped.
void WriteMessage(RakNetServer& server, const std::string& text) {
  // The frame's own length field counts the identifier and the text's length field too.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() - 5) {
    CORVANE_LOG(ERROR, log::Network) << "RakNet supports messages with maximum size of 32 bit";
    return;
  }
  server.Send(MakeTextFrame(RakNetServer::kDataMessage, text), text);
}

}  // namespace corvane::network
