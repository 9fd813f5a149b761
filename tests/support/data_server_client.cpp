/*
 * Talks to the server over a TCP stream, in which a message may arrive in pieces or joined to the
 * next. ReadMore therefore appends whatever arrives to buffer_, and Receive cuts whole frames from
 * its front, each a four-byte length followed by that many bytes. ReceiveReply and SetData build
 * on Receive, while ClosedWithin reads the socket directly.
 */
#include "support/data_server_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "corvane/network/data_server/bit_stream.h"

namespace corvane::test {

using network::AppendUInt32;
using network::BitStream;
using network::MakeTextFrame;
using network::RakNetServer;

Client::Client(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection leaves fd_ at -1, so connected() is false and later sends and reads give
  // up at once.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Close();
}

Client::~Client() { Close(); }

std::uint16_t Client::LocalPort() const {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

void Client::Close() {
  if (fd_ >= 0) close(fd_);
  // The -1 makes a second Close harmless, as when the destructor follows an explicit one.
  fd_ = -1;
}

bool Client::SendBytes(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would end the test process by default.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

bool Client::SendText(std::uint8_t identifier, const std::string& text) {
  return SendBytes(MakeTextFrame(identifier, text));
}

bool Client::ReadMore(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  // Less than a whole millisecond left counts as over. The check also keeps a negative timeout
  // from poll, which would wait without limit.
  if (left.count() <= 0) return false;
  pollfd poller{fd_, POLLIN, 0};
  if (poll(&poller, 1, static_cast<int>(left.count())) <= 0) return false;
  char bytes[65536];
  const ssize_t n = recv(fd_, bytes, sizeof(bytes), 0);
  // Zero means the peer closed the stream; the caller sees the same false as for a timeout.
  if (n <= 0) return false;
  buffer_.append(bytes, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Client::Receive(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (buffer_.size() >= 4) {
      BitStream head(std::string_view(buffer_.data(), 4));
      std::uint32_t length = 0;
      head.ReadUInt32(length);
      // A length of 6 needs 10 buffered bytes; until then the partial frame stays for the next
      // round or the next call.
      if (buffer_.size() >= 4 + static_cast<std::size_t>(length)) {
        BitStream stream(std::string_view(buffer_.data() + 4, length));
        std::uint8_t identifier = 0;
        std::string text;
        const bool ok = stream.ReadByte(identifier) && identifier == RakNetServer::kDataMessage &&
                        ReadString(stream, text);
        // The stream views buffer_, so the text has to be read out before this erase. Erasing
        // before the check of ok drops a malformed frame too, and the next call starts at the
        // frame after it.
        buffer_.erase(0, 4 + static_cast<std::size_t>(length));
        if (!ok) return std::nullopt;
        return text;
      }
    }
    if (!ReadMore(until)) return std::nullopt;
  }
}

std::optional<std::string> Client::ReceiveReply(int requestId, std::chrono::milliseconds limit,
                                                const std::function<void()>& between) {
  // The line feed ends the id, so a wait for request 1 does not take the reply to request 12.
  const std::string head = "ResponseToRequestID:" + std::to_string(requestId) + "\n";
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (between) between();
    // Drains the messages at hand until 20 ms pass without one. Those that do not match are
    // discarded, so a later Receive will not see them.
    for (auto text = Receive(std::chrono::milliseconds(20)); text;
         text = Receive(std::chrono::milliseconds(20))) {
      if (text->rfind(head, 0) == 0) return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Client::SetData(const std::string& endpoint, const std::string& data,
                                           int requestId, std::chrono::milliseconds limit,
                                           const std::function<void()>& between) {
  // Endpoint and data are pasted in unescaped, so string data must bring its own quotes. Endpoint
  // a, data 5 and id 7 give
  // {"name":"SetData","endpoint":"a","parameters":{"data":5,"RequestID":7}}.
  const std::string command = R"({"name":"SetData","endpoint":")" + endpoint +
                              R"(","parameters":{"data":)" + data + R"(,"RequestID":)" +
                              std::to_string(requestId) + "}}";
  if (!SendText(network::RakNetServer::kDataMessage, command)) return std::nullopt;
  return ReceiveReply(requestId, limit, between);
}

bool Client::ClosedWithin(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return true;
  pollfd poller{fd_, POLLIN, 0};
  if (poll(&poller, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  // A byte that arrives instead of the end is consumed here and gives false, without reaching
  // buffer_. A reset counts as closed as well as an orderly end.
  const ssize_t n = recv(fd_, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string Frame(const std::string& payload) {
  std::string frame;
  AppendUInt32(frame, static_cast<std::uint32_t>(payload.size()));
  return frame + payload;
}

}  // namespace corvane::test
