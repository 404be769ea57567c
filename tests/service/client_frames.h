#pragma once
// Client-side WebSocket pieces for the tests: masked frames and upgrade requests.
#include <cstdint>
#include <string>
#include <string_view>

namespace servicetest {

// A client frame: masked with `key`, the length in the form asked for (0 = shortest, or 2 / 8
// bytes of extended length), `firstByte` given in full (FIN, RSV, opcode).
inline std::string Masked(uint8_t firstByte, std::string_view payload, uint32_t key = 0x37FA213D, int lengthBytes = 0,
                          bool masked = true) {
  std::string frame(1, static_cast<char>(firstByte));
  uint64_t n = payload.size();
  uint8_t maskBit = masked ? 0x80 : 0;
  if (lengthBytes == 0) lengthBytes = n <= 125 ? 0 : n <= 0xFFFF ? 2 : 8;
  if (lengthBytes == 0) {
    frame += static_cast<char>(maskBit | n);
  } else if (lengthBytes == 2) {
    frame += static_cast<char>(maskBit | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                  static_cast<uint8_t>(key)};
  if (masked) frame.append(reinterpret_cast<const char*>(k), 4);
  for (size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(static_cast<uint8_t>(payload[i]) ^ (masked ? k[i % 4] : 0));
  return frame;
}

inline std::string TextFrame(std::string_view payload) { return Masked(0x81, payload); }

// An upgrade request as browsers send it, with the RFC 6455 sample key.
inline std::string UpgradeRequest(std::string_view host = "127.0.0.1:26748", std::string_view extraHeaders = "") {
  std::string request = "GET / HTTP/1.1\r\nHost: ";
  request += host;
  request +=
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  request += extraHeaders;
  request += "\r\n";
  return request;
}

inline constexpr std::string_view kSwitchingProtocols =
    "HTTP/1.1 101 Web Socket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A server frame as the service sends it (unmasked, shortest length).
inline std::string ServerFrame(uint8_t opcode, std::string_view payload) {
  return Masked(static_cast<uint8_t>(0x80 | opcode), payload, 0, 0, false);
}
inline std::string ServerClose(uint16_t status) {
  char p[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  return ServerFrame(0x8, std::string_view(p, 2));
}

}  // namespace servicetest
