/*
 * Reads DER items off the front of a byte span and walks a certificate down to its serial number.
 * ReadDerItem checks every read against the span's size. CertificateSerialBytes chains its calls
 * through the outer SEQUENCE, the to-be-signed SEQUENCE, an optional [0] version, then the
 * INTEGER.
 */
#include "signing/certs/der.h"

namespace sablin::certs {

std::optional<DerItem> ReadDerItem(std::span<const uint8_t>& input) {
  size_t pos = 0;
  if (input.empty()) return std::nullopt;
  DerItem item;
  item.tag = input[pos++];
  if ((item.tag & 0x1F) == 0x1F) {  // high tag number: base-128 digits, the last without bit 8
    do {
      // pos > 5 stops the loop after five number bytes, so a long run of set high bits is refused.
      if (pos >= input.size() || pos > 5) return std::nullopt;
    } while (input[pos++] & 0x80);
  }
  if (pos >= input.size()) return std::nullopt;
  size_t length = input[pos++];
  if (length & 0x80) {
    size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || input.size() - pos < octets) return std::nullopt;
    length = 0;
    // Example: 82 01 F4 gives octets 2 and length 0x01F4, which is 500.
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | input[pos++];
  }
  if (input.size() - pos < length) return std::nullopt;
  item.content = input.subspan(pos, length);
  input = input.subspan(pos + length);
  return item;
}

std::optional<std::span<const uint8_t>> CertificateSerialBytes(std::span<const uint8_t> der) {
  constexpr uint8_t kSequence = 0x30, kVersion = 0xA0, kInteger = 0x02;
  auto certificate = ReadDerItem(der);
  if (!certificate || certificate->tag != kSequence) return std::nullopt;
  auto body = certificate->content;
  auto tbs = ReadDerItem(body);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  auto fields = tbs->content;
  auto item = ReadDerItem(fields);
  // A version 1 certificate leaves out the [0] version, so the serial may be the first field.
  if (item && item->tag == kVersion) item = ReadDerItem(fields);
  if (!item || item->tag != kInteger) return std::nullopt;
  return item->content;
}

}  // namespace sablin::certs
