/*
 * Encodes server frames with FIN set, no mask and the shortest length form, and decodes one masked
 * client frame at a time from the front of a buffer, checking the header before waiting for the
 * payload.
 */
#include "service/frame_codec.h"

namespace service {
namespace {

bool IsControl(uint8_t opcode) { return opcode >= 0x8; }

bool IsKnown(uint8_t opcode) { return opcode <= kBinary || opcode == kClose || opcode == kPing || opcode == kPong; }

}  // namespace

std::string EncodeFrame(Opcode opcode, std::string_view payload) {
  std::string frame;
  // Ten bytes cover the longest unmasked header: two plus eight of length.
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(0x80 | opcode);
  uint64_t n = payload.size();
  if (n <= 125) {
    frame += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    // E.g. a 300-byte payload: 126, then 0x01 0x2C big-endian.
    frame += static_cast<char>(126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  frame += payload;
  return frame;
}

std::string EncodeClose(uint16_t status) {
  // Big-endian: 1000 becomes 0x03 0xE8.
  char payload[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  return EncodeFrame(kClose, std::string_view(payload, 2));
}

DecodeResult DecodeFrame(std::string_view buffer, size_t maxPayload, ClientFrame& frame, size_t& consumed) {
  const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
  size_t size = buffer.size();
  if (size < 2) return DecodeResult::NeedMore;

  bool fin = p[0] & 0x80;
  uint8_t rsv = p[0] & 0x70;
  uint8_t opcode = p[0] & 0x0F;
  bool masked = p[1] & 0x80;
  uint8_t code = p[1] & 0x7F;
  if (rsv != 0 || !IsKnown(opcode) || !masked) return DecodeResult::ProtocolError;
  // Control frames may not be fragmented and carry at most 125 bytes, so only data frames need the
  // maxPayload check below.
  if (IsControl(opcode) && (!fin || code > 125)) return DecodeResult::ProtocolError;

  size_t header = 2;
  uint64_t length = code;
  if (code == 126) {
    header = 4;
    if (size < header) return DecodeResult::NeedMore;
    length = (uint64_t{p[2]} << 8) | p[3];
  } else if (code == 127) {
    header = 10;
    if (size < header) return DecodeResult::NeedMore;
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | p[i];
  }
  // A length with its top bit set is invalid; it is too large in any case.
  if (!IsControl(opcode) && length > maxPayload) return DecodeResult::TooLarge;
  header += 4;  // masking key
  if (size < header || size - header < length) return DecodeResult::NeedMore;

  const uint8_t* key = p + header - 4;
  const uint8_t* payload = p + header;
  frame.fin = fin;
  frame.opcode = static_cast<Opcode>(opcode);
  frame.payload.resize(length);
  // i & 3 cycles through the four key bytes; frame is written only once the whole frame is there,
  // so every other result leaves it untouched.
  for (size_t i = 0; i < length; ++i) frame.payload[i] = static_cast<char>(payload[i] ^ key[i & 3]);
  // E.g. a masked 5-byte text frame takes 2 + 4 + 5 = 11 bytes.
  consumed = header + length;
  return DecodeResult::Frame;
}

}  // namespace service
