/*
 * Parses and checks the client's upgrade head line by line, refusing anything outside a plain
 * HTTP/1.1 GET upgrade, and builds the fixed answers: the 101 response with the key from
 * AcceptKey, or a refusal with no body. FindHeadEnd lets the caller find the blank line as bytes
 * arrive; ParseHandshake then gets the head up to it.
 */
#include "service/handshake.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "platform/base64.h"
#include "platform/text.h"

namespace service {
namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool IsTokenChar(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  unsigned char u = static_cast<unsigned char>(c);
  // Visible ASCII from 33 to 126 minus the separators; bytes of 128 and up are refused.
  return u > 32 && u < 127 && kSeparators.find(c) == std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when the comma-separated list holds `token` (case-insensitive).
bool ListHasToken(std::string_view list, std::string_view token) {
  // Each comma-separated item is trimmed and compared: in "keep-alive, Upgrade" the second matches
  // "upgrade"; an empty list gives false.
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (platform::EqualsIgnoringAsciiCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool HasControlCharacters(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tab is allowed, and bytes of 128 and up are not counted as control.
    return (u < 32 && u != '\t') || u == 127;
  });
}

}  // namespace

std::optional<size_t> FindHeadEnd(std::string_view buffer, size_t searchFrom) {
  // Backs up three bytes so a terminator split across appends is found: a buffer that ended in CR
  // LF CR at offset 100 is searched again from 97.
  size_t from = searchFrom >= 3 ? searchFrom - 3 : 0;
  size_t at = buffer.find("\r\n\r\n", from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

HandshakeError ParseHandshake(std::string_view head, HandshakeRequest& request) {
  // Reset first, so a failed parse leaves no field of an earlier one.
  request = {};
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return HandshakeError::Malformed;
  head.remove_suffix(2);  // every line, the last included, now ends with "\r\n"

  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  head.remove_prefix(lineEnd + 2);
  // GET SP target SP HTTP/1.1
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // Method and version are compared case-sensitively; "GET  HTTP/1.1" gives an empty target,
  // refused below.
  if (sp2 == std::string_view::npos || requestLine.substr(0, sp1) != "GET" || requestLine.substr(sp2 + 1) != "HTTP/1.1")
    return HandshakeError::Malformed;
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target.find(' ') != std::string_view::npos || HasControlCharacters(target))
    return HandshakeError::Malformed;
  request.target = target;

  bool haveHost = false, haveKey = false, upgrade = false, connection = false;
  std::optional<std::string_view> version;
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    size_t colon = line.find(':');
    // A line with no colon, or one starting with it, has no name.
    if (colon == 0 || colon == std::string_view::npos) return HandshakeError::Malformed;
    std::string_view name = line.substr(0, colon);
    // A name is a token: this also refuses folded lines and blanks before the colon.
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return HandshakeError::Malformed;
    std::string_view value = Trim(line.substr(colon + 1));
    if (HasControlCharacters(value)) return HandshakeError::Malformed;

    if (platform::EqualsIgnoringAsciiCase(name, "Host")) {
      // Host, Origin, Key and Version may appear once each and a second is refused, while Upgrade
      // and Connection may repeat and any copy naming the token counts.
      if (haveHost) return HandshakeError::Malformed;
      haveHost = true;
      request.host = value;
    } else if (platform::EqualsIgnoringAsciiCase(name, "Origin")) {
      if (request.origin) return HandshakeError::Malformed;
      request.origin = std::string(value);
    } else if (platform::EqualsIgnoringAsciiCase(name, "Sec-WebSocket-Key")) {
      if (haveKey) return HandshakeError::Malformed;
      haveKey = true;
      request.key = value;
    } else if (platform::EqualsIgnoringAsciiCase(name, "Sec-WebSocket-Version")) {
      if (version) return HandshakeError::Malformed;
      version = value;
    } else if (platform::EqualsIgnoringAsciiCase(name, "Upgrade")) {
      upgrade = upgrade || ListHasToken(value, "websocket");
    } else if (platform::EqualsIgnoringAsciiCase(name, "Connection")) {
      connection = connection || ListHasToken(value, "upgrade");
    }
  }
  // Headers not named above were ignored; Host must also be non-empty.
  if (!haveHost || request.host.empty() || !upgrade || !connection || !version) return HandshakeError::Malformed;
  std::vector<uint8_t> nonce;
  // The 24-character Base64 key must decode to exactly 16 bytes.
  if (request.key.size() != 24 || !base64::Decode(request.key, nonce) || nonce.size() != 16)
    return HandshakeError::Malformed;
  // Version is checked last, so a head with any other fault gets Malformed (400) rather than
  // WrongVersion.
  if (*version != "13") return HandshakeError::WrongVersion;
  return HandshakeError::None;
}

std::string AcceptKey(std::string_view clientKey) {
  std::string joined(clientKey);
  joined += kGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr);
  // SHA-1 gives 20 bytes, which Base64 turns into 28 characters.
  return base64::Encode(digest, length);
}

std::string SwitchingProtocolsResponse(std::string_view acceptKey) {
  std::string response =
      "HTTP/1.1 101 Web Socket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  response += acceptKey;
  response += "\r\n\r\n";
  return response;
}

std::string RefusalResponse(int status) {
  switch (status) {
    case 403: return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case 503: return "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case 426:
      return "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n";
    // Any status other than 403, 426 or 503 becomes 400.
    default: return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
}

}  // namespace service
