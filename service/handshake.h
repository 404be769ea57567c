#pragma once
// The WebSocket upgrade (RFC 6455): the client's HTTP/1.1 request head is parsed and
// checked in full; the answer is the 101 text that pages already know, or a plain refusal.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The request head, request line to blank line, may not be longer than this.
inline constexpr size_t kMaxHandshakeBytes = 16 * 1024;

struct HandshakeRequest {
  std::string target;                 // request target, e.g. "/"
  std::string host;                   // "Host" value, trimmed
  std::optional<std::string> origin;  // "Origin" value when the header is present
  std::string key;                    // "Sec-WebSocket-Key" value (24 characters of Base64)
};

enum class [[nodiscard]] HandshakeError{
    None,
    Malformed,     // 400: not an HTTP/1.1 GET upgrade to WebSocket with a valid key and Host
    WrongVersion,  // 426: "Sec-WebSocket-Version" is not 13
};

// Parses `head`, which ends with the blank line ("\r\n\r\n").
HandshakeError ParseHandshake(std::string_view head, HandshakeRequest& request);

// The offset just past the blank line that ends a request head in `buffer`, if it is there.
// `searchFrom` lets a caller that appends to the buffer skip what it has already searched.
std::optional<size_t> FindHeadEnd(std::string_view buffer, size_t searchFrom = 0);

// Base64 of SHA-1(key + the RFC 6455 GUID): 28 characters.
std::string AcceptKey(std::string_view clientKey);

// "HTTP/1.1 101 ..." with the accept key.
std::string SwitchingProtocolsResponse(std::string_view acceptKey);

// A refusal with no body: 400, 403, 426 (naming the version this service speaks) or 503.
std::string RefusalResponse(int status);

}  // namespace service
