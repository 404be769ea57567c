#pragma once
// The protocol side of one service connection: the upgrade, one request message, its reply and
// the closing handshake. It owns no socket: the server feeds it the bytes it reads and sends the
// bytes it queues, so every rule here can be driven byte by byte in tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/frame_codec.h"
#include "service/handshake.h"

namespace service {

// What a request gets when it cannot be read: a message that is too large, bad JSON, an unknown
// code or a parameter of the wrong type.
inline constexpr std::string_view kNotFound = "Not Found";

class WsConnection {
 public:
  enum class Phase {
    Handshake,  // reading the request head
    Consent,    // the head is read; its origin waits for the user's decision
    Request,    // upgraded: reading frames until the request message is whole
    Ready,      // the request is whole and waits for its reply; nothing more is read
    Closing,    // reply and close frame queued; waiting for the client's close frame
    Done,       // nothing more to say: the server sends what is queued and closes
  };

  // Judges an upgrade request that is well formed: 0 accepts it, kAwaitConsent holds it for
  // Consent, else the HTTP status (403) of the refusal.
  using PeerCheck = std::function<int(const HandshakeRequest&)>;

  static constexpr int kAwaitConsent = -1;

  explicit WsConnection(PeerCheck check) : check_(std::move(check)) {}

  // Bytes read from the socket. Bytes that arrive in Ready are kept for the Closing phase.
  void Feed(std::string_view bytes);

  // The decision on a request held in Consent: 0 upgrades it (and reads what came after the
  // head), else the HTTP status of the refusal.
  void Consent(int status);

  // The reply to the request (Ready only): one text frame, then a close frame (1000).
  void Reply(std::string_view utf8Text);

  // The peer was too slow (or the server stops): a close frame when upgraded, then Done.
  void Abandon(uint16_t status = kCloseGoingAway);

  Phase phase() const { return phase_; }
  const std::string& request() const { return message_; }
  // The Origin of the accepted upgrade request; none for a client that sent no Origin.
  const std::optional<std::string>& origin() const { return origin_; }
  // Bytes to send; the server takes them from the front.
  std::string& output() { return output_; }

 private:
  void ReadHandshake();
  void ReadFrames();
  // Handles one complete frame; false when the connection is done with reading frames.
  bool OnFrame(ClientFrame& frame);
  void Finish(std::string_view lastBytes);

  PeerCheck check_;
  Phase phase_ = Phase::Handshake;
  std::string input_;
  size_t searched_ = 0;       // bytes of input_ already searched for the end of the head
  bool inMessage_ = false;    // a fragmented message has begun
  bool textMessage_ = false;  // the message began with a text frame
  std::string message_;
  std::string output_;
  std::optional<std::string> origin_;
  std::string key_;  // the client's key, while the upgrade waits for consent
};

}  // namespace service
