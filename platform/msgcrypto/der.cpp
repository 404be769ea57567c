#include "platform/msgcrypto/der.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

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
  if (input.size() < 2 || (input[0] & 0x1F) == 0x1F) return false;  // no multi-byte tags here
  size_t at = 2, length = input[1];
  if (length & 0x80) {
    size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || input.size() < 2 + bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | input[2 + i];
    at += bytes;
  }
  if (length > input.size() - at) return false;
  item.tag = input[0];
  item.content = input.subspan(at, length);
  item.whole = input.first(at + length);
  input = input.subspan(at + length);
  return true;
}

bool ReadItem(ByteView& input, uint8_t tag, Item& item) { return ReadItem(input, item) && item.tag == tag; }

bool SignedDataAround(ByteView detached, uint64_t contentSize, Bytes& head, Bytes& tail) {
  Item top, type, explicitBody, body, version, algorithms, contentInfo, dataType;
  ByteView in = detached;
  if (!ReadItem(in, kSequence, top) || !in.empty()) return false;
  in = top.content;
  if (!ReadItem(in, kObjectId, type) || !ReadItem(in, kContextConstructed0, explicitBody) || !in.empty()) return false;
  in = explicitBody.content;
  if (!ReadItem(in, kSequence, body) || !in.empty()) return false;
  in = body.content;
  if (!ReadItem(in, kInteger, version) || !ReadItem(in, kSet, algorithms) || !ReadItem(in, kSequence, contentInfo))
    return false;
  ByteView rest = in;  // certificates and signer infos
  in = contentInfo.content;
  if (!ReadItem(in, kObjectId, dataType) || !in.empty()) return false;  // no content yet

  const size_t size = static_cast<size_t>(contentSize);
  const size_t carried = EncodedSize(EncodedSize(size));  // [0] { OCTET STRING }
  const size_t newContentInfo = dataType.whole.size() + carried;
  const size_t newBody = version.whole.size() + algorithms.whole.size() + EncodedSize(newContentInfo) + rest.size();
  head.clear();
  AppendHeader(head, kSequence, type.whole.size() + EncodedSize(EncodedSize(newBody)));
  head.insert(head.end(), type.whole.begin(), type.whole.end());
  AppendHeader(head, kContextConstructed0, EncodedSize(newBody));
  AppendHeader(head, kSequence, newBody);
  head.insert(head.end(), version.whole.begin(), version.whole.end());
  head.insert(head.end(), algorithms.whole.begin(), algorithms.whole.end());
  AppendHeader(head, kSequence, newContentInfo);
  head.insert(head.end(), dataType.whole.begin(), dataType.whole.end());
  AppendHeader(head, kContextConstructed0, EncodedSize(size));
  AppendHeader(head, kOctetString, size);
  tail.assign(rest.begin(), rest.end());
  return true;
}

Bytes ObjectId(int nid) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  int length = object ? i2d_ASN1_OBJECT(object, nullptr) : 0;
  if (length <= 0) return {};
  Bytes out(static_cast<size_t>(length));
  unsigned char* p = out.data();
  i2d_ASN1_OBJECT(object, &p);
  return out;
}

}  // namespace platform::msgcrypto::der
