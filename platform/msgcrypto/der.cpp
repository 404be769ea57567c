#include "platform/msgcrypto/der.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "platform/openssl_ptr.h"

namespace platform::msgcrypto::der {

void AppendHeader(Bytes& out, uint8_t tag, size_t length) {
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  int bytes = 0;
  for (size_t l = length; l > 0; l >>= 8) ++bytes;
  out.push_back(static_cast<uint8_t>(0x80 | bytes));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

size_t EncodedSize(size_t length) {
  size_t header = 2;
  if (length >= 0x80) {
    for (size_t l = length; l > 0; l >>= 8) ++header;
  }
  return header + length;
}

Bytes Value(uint8_t tag, ByteView value) {
  Bytes out;
  out.reserve(EncodedSize(value.size()));
  AppendHeader(out, tag, value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes Concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes EnvelopeHead(ByteView type, ByteView bodyPrefix, ByteView contentPrefix, size_t contentSize,
                   size_t bodyTailSize) {
  const size_t contentInfo = contentPrefix.size() + EncodedSize(contentSize);
  const size_t body = bodyPrefix.size() + EncodedSize(contentInfo) + bodyTailSize;
  Bytes head;
  AppendHeader(head, kSequence, type.size() + EncodedSize(EncodedSize(body)));
  head.insert(head.end(), type.begin(), type.end());
  AppendHeader(head, kContextConstructed0, EncodedSize(body));
  AppendHeader(head, kSequence, body);
  head.insert(head.end(), bodyPrefix.begin(), bodyPrefix.end());
  AppendHeader(head, kSequence, contentInfo);
  head.insert(head.end(), contentPrefix.begin(), contentPrefix.end());
  AppendHeader(head, kContextPrimitive0, contentSize);
  return head;
}

bool ReadItem(ByteView& input, Item& item) {
  size_t at = 1;
  if (input.empty()) return false;
  if ((input[0] & 0x1F) == 0x1F) {  // high tag number: base-128 digits, the last without bit 8
    do {
      if (at >= input.size() || at > 5) return false;
    } while (input[at++] & 0x80);
  }
  if (at >= input.size()) return false;
  size_t length = input[at++];
  if (length & 0x80) {
    size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || input.size() - at < bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | input[at++];
  }
  if (length > input.size() - at) return false;
  item.tag = input[0];
  item.content = input.subspan(at, length);
  item.whole = input.first(at + length);
  input = input.subspan(at + length);
  return true;
}

bool ReadItem(ByteView& input, uint8_t tag, Item& item) { return ReadItem(input, item) && item.tag == tag; }

Bytes ObjectId(int nid) { return EncodeDer<ASN1_OBJECT>(OBJ_nid2obj(nid), i2d_ASN1_OBJECT); }

}  // namespace platform::msgcrypto::der
