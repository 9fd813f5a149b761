#pragma once
// A client of the data server over a real loopback socket: sends frames and reads the server's
// data messages, each read bounded in time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "corvane/network/data_server/rak_net_server.h"

namespace corvane::test {

// A blocking TCP client of 127.0.0.1 whose reads give up after a timeout.
class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  // This end's port, as the server names the peer.
  std::uint16_t LocalPort() const;

  bool SendBytes(const std::string& bytes);
  // A frame of the identifier and the text.
  bool SendText(std::uint8_t identifier, const std::string& text);
  bool Handshake() {
    return SendText(network::RakNetServer::kHandshakeMessage, network::RakNetServer::kHandshake);
  }

  // The text of the next data message; none on a timeout (what came so far is kept), a closed
  // stream or a malformed frame.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);
  // The reply to request id (its text begins "ResponseToRequestID:" + id + a line feed), skipping
  // the change messages before it; each round of 20 ms runs between first (a timer's step, where
  // the test drives the server's tick). None when it has not come within the limit.
  std::optional<std::string> ReceiveReply(int requestId, std::chrono::milliseconds limit,
                                          const std::function<void()>& between = {});
  // Sends a "SetData" command of the JSON data to the endpoint under the request id and gives back
  // its reply as ReceiveReply does; none when the command could not be sent.
  std::optional<std::string> SetData(const std::string& endpoint, const std::string& data,
                                     int requestId, std::chrono::milliseconds limit,
                                     const std::function<void()>& between = {});
  // Whether the server closed the stream within the time (no bytes come before the end).
  bool ClosedWithin(std::chrono::milliseconds timeout);
  void Close();

 private:
  // Appends what arrives before the time to the buffer; false when nothing did.
  bool ReadMore(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::string buffer_;  // received bytes of frames not yet handed out
};

std::string Frame(const std::string& payload);

}  // namespace corvane::test
