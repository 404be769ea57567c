#include "service/ws_connection.h"

#include <optional>

namespace service {

void WsConnection::Feed(std::string_view bytes) {
  if (phase_ == Phase::Done) return;
  input_.append(bytes);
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
    case HandshakeError::Malformed:
      return Finish(RefusalResponse(400));
    case HandshakeError::WrongVersion:
      return Finish(RefusalResponse(426));
    case HandshakeError::None:
      break;
  }
  if (int status = check_ ? check_(request) : 0; status != 0) return Finish(RefusalResponse(status));
  output_ += SwitchingProtocolsResponse(AcceptKey(request.key));
  phase_ = Phase::Request;
  input_.erase(0, *end);  // what follows the head is frame input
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
    case kPing:
      output_ += EncodeFrame(kPong, frame.payload);
      return true;
    case kPong:
      return true;
    case kClose:
      Finish(EncodeClose(frame.payload.size() == 1 ? kCloseProtocolError : kCloseNormal));
      return false;
    case kText:
    case kBinary:  // taken as text, as it always was
      if (inMessage_) {
        Finish(EncodeClose(kCloseProtocolError));
        return false;
      }
      inMessage_ = true;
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
