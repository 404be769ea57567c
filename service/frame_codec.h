#pragma once
// WebSocket frames (RFC 6455): the decoder of client frames and the encoder of
// server frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace service {

enum Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Close status codes that this service sends.
enum CloseStatus : uint16_t {
  kCloseNormal = 1000,
  kCloseGoingAway = 1001,
  kCloseProtocolError = 1002,
  kCloseInvalidData = 1007,
  kCloseTooBig = 1009,
  kCloseInternalError = 1011,
};

// A request message, all its fragments together, may hold at most this many bytes.
inline constexpr size_t kMaxMessageBytes = 1048576;

// A server frame: FIN set, not masked, the length in its shortest form.
std::string EncodeFrame(Opcode opcode, std::string_view payload);
std::string EncodeClose(uint16_t status);

struct ClientFrame {
  bool fin = false;
  Opcode opcode = kText;
  std::string payload;  // unmasked
};

enum class [[nodiscard]] DecodeResult{
    NeedMore,       // the buffer does not hold a whole frame yet
    Frame,          // one frame decoded
    ProtocolError,  // not masked, RSV bits set, unknown opcode, a fragmented or long control frame
    TooLarge,       // the announced length exceeds what the message may still take
};

// Decodes the first client frame of `buffer`. On Frame, `consumed` is the frame's size on the
// wire. `maxPayload` bounds a data frame's payload; it is checked as soon as the header is
// there, so a frame that is too large is refused before its payload arrives.
DecodeResult DecodeFrame(std::string_view buffer, size_t maxPayload, ClientFrame& frame, size_t& consumed);

}  // namespace service
