#include "service/ws_connection.h"

#include <optional>

#include "platform/text.h"

namespace service {
namespace {

// Status codes a peer may send in a close frame (RFC 6455 and the IANA registry);
// 1005, 1006 and 1015 are never sent, 1004 and 1016 to 2999 are reserved.
bool IsValidCloseStatus(uint16_t status) {
  return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014) || (status >= 3000 && status <= 4999);
}

// Our answer to a peer's close frame: an empty body or a valid status with a UTF-8 reason is
// answered in kind, anything else fails the connection.
uint16_t CloseAnswer(std::string_view payload) {
  if (payload.empty()) return kCloseNormal;
  if (payload.size() == 1) return kCloseProtocolError;
  uint16_t status = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
  if (!IsValidCloseStatus(status)) return kCloseProtocolError;
  return platform::IsValidUtf8(payload.substr(2)) ? kCloseNormal : kCloseInvalidData;
}

}  // namespace

void WsConnection::Feed(std::string_view bytes) {
  if (phase_ == Phase::Done) return;
  input_.append(bytes);
  if (phase_ == Phase::Consent) {
    // A client that waits for the upgrade sends nothing; one that floods meanwhile is dropped.
    if (input_.size() > kMaxMessageBytes + kMaxHandshakeBytes) Finish({});
    return;
  }
  if (phase_ == Phase::Handshake) ReadHandshake();
  if (phase_ == Phase::Request || phase_ == Phase::Closing) ReadFrames();
}

void WsConnection::ReadHandshake() {
  std::optional<size_t> end = FindHeadEnd(input_, searched_);
  if (!end) {
    if (input_.size() > kMaxHandshakeBytes) Finish(RefusalResponse(400));
    searched_ = input_.size();
    return;
  }
  if (*end > kMaxHandshakeBytes) return Finish(RefusalResponse(400));
  HandshakeRequest request;
  switch (ParseHandshake(std::string_view(input_).substr(0, *end), request)) {
    case HandshakeError::Malformed: return Finish(RefusalResponse(400));
    case HandshakeError::WrongVersion: return Finish(RefusalResponse(426));
    case HandshakeError::None: break;
  }
  int status = check_ ? check_(request) : 0;
  if (status > 0) return Finish(RefusalResponse(status));
  origin_ = std::move(request.origin);
  key_ = std::move(request.key);
  input_.erase(0, *end);  // what follows the head is frame input
  if (status == kAwaitConsent) {
    phase_ = Phase::Consent;
    return;
  }
  Consent(0);
}

void WsConnection::Consent(int status) {
  if (phase_ != Phase::Handshake && phase_ != Phase::Consent) return;
  if (status != 0) return Finish(RefusalResponse(status));
  output_ += SwitchingProtocolsResponse(AcceptKey(key_));
  key_.clear();
  phase_ = Phase::Request;
  ReadFrames();
}

void WsConnection::ReadFrames() {
  size_t offset = 0;
  ClientFrame frame;
  while (phase_ == Phase::Request || phase_ == Phase::Closing) {
    size_t consumed = 0;
    size_t room = kMaxMessageBytes - message_.size();
    DecodeResult result = DecodeFrame(std::string_view(input_).substr(offset), room, frame, consumed);
    if (result == DecodeResult::NeedMore) break;
    if (phase_ == Phase::Closing && result != DecodeResult::Frame) return Finish({});
    if (result == DecodeResult::ProtocolError) return Finish(EncodeClose(kCloseProtocolError));
    if (result == DecodeResult::TooLarge) {
      // What an oversize request always got, then the status that names the reason.
      return Finish(EncodeFrame(kText, kNotFound) + EncodeClose(kCloseTooBig));
    }
    offset += consumed;
    if (!OnFrame(frame)) break;
  }
  if (phase_ == Phase::Done) return;
  input_.erase(0, offset);
}

bool WsConnection::OnFrame(ClientFrame& frame) {
  if (phase_ == Phase::Closing) {
    // Only the client's close frame matters now.
    if (frame.opcode == kClose) Finish({});
    return phase_ != Phase::Done;
  }
  switch (frame.opcode) {
    case kPing: output_ += EncodeFrame(kPong, frame.payload); return true;
    case kPong: return true;
    case kClose: Finish(EncodeClose(CloseAnswer(frame.payload))); return false;
    case kText:
    case kBinary:  // taken as text, as it always was; the handler refuses one that is no UTF-8
      if (inMessage_) {
        Finish(EncodeClose(kCloseProtocolError));
        return false;
      }
      inMessage_ = true;
      textMessage_ = frame.opcode == kText;
      message_ = std::move(frame.payload);
      break;
    case kContinuation:
      if (!inMessage_) {
        Finish(EncodeClose(kCloseProtocolError));
        return false;
      }
      message_ += frame.payload;
      break;
  }
  if (!frame.fin) return true;
  inMessage_ = false;
  // A text message must be UTF-8 as a whole; one that is not is never converted or served.
  if (textMessage_ && !platform::IsValidUtf8(message_)) {
    Finish(EncodeClose(kCloseInvalidData));
    return false;
  }
  phase_ = Phase::Ready;
  return false;
}

void WsConnection::Reply(std::string_view utf8Text) {
  if (phase_ != Phase::Ready) return;
  output_ += EncodeFrame(kText, utf8Text);
  output_ += EncodeClose(kCloseNormal);
  phase_ = Phase::Closing;
  message_.clear();
  message_.shrink_to_fit();
  ReadFrames();  // bytes that came with the request (a second request, the client's close)
}

void WsConnection::Abandon(uint16_t status) {
  if (phase_ == Phase::Done) return;
  Finish(phase_ == Phase::Request || phase_ == Phase::Ready ? EncodeClose(status) : std::string());
}

void WsConnection::Finish(std::string_view lastBytes) {
  output_ += lastBytes;
  phase_ = Phase::Done;
  input_.clear();
  input_.shrink_to_fit();
  message_.clear();
  message_.shrink_to_fit();
}

}  // namespace service
