/*
 * Writes DER headers so that a message can be laid out around content that is written elsewhere,
 * and reads the heads of signed-data and enveloped messages without copying their content. The
 * writers work out every enclosing length from the innermost size outward before writing a byte,
 * so a head can come before content that is never held in memory. There are two kinds of reader.
 * ReadItem needs the whole item to be present. ReadHeader and ReadWhole answer Incomplete for a
 * cut-short prefix, which lets SplitEnvelope and SplitSignedData work on the first bytes of a
 * stream. SignedDataAround and SignedDataApart switch between detached and attached signed data:
 * only the head is rewritten, and the certificates and signer infos are copied unchanged.
 */
#include "platform/msgcrypto/der.h"

#include <algorithm>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "platform/openssl_ptr.h"

namespace platform::msgcrypto::der {

// A length below 0x80 uses the short form. Anything longer uses the long form: 0x80 ORed with the
// count of big-endian length bytes, in the fewest bytes possible. For example, 300 gives 0x82 0x01
// 0x2C, and 0x80 gives 0x81 0x80.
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

// Must stay in step with AppendHeader, because heads are sized with this function and written with
// that one. It counts the tag and first length byte, plus one byte per long-form length byte: 300
// gives 2 + 2 + 300 = 304.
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
  // Sizes run from the innermost outward: the content's [0] inside the content info, that inside
  // the body, and the body SEQUENCE inside the [0] EXPLICIT. The outer SEQUENCE therefore holds
  // EncodedSize(EncodedSize(body)). The head ends at the content's header.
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

// Input and item are assigned only at the end, so every false return leaves both untouched.
bool ReadItem(ByteView& input, Item& item) {
  size_t at = 1;
  if (input.empty()) return false;
  if ((input[0] & 0x1F) == 0x1F) {  // high tag number: base-128 digits, the last without bit 8
    do {
      // No more than five bytes of tag number may follow the first byte.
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
  // The length is compared with the bytes that remain, rather than adding at + length, so the
  // check cannot overflow.
  if (length > input.size() - at) return false;
  item.tag = input[0];
  item.content = input.subspan(at, length);
  item.whole = input.first(at + length);
  input = input.subspan(at + length);
  return true;
}

// An item with another tag still moves input past it, even though the result is false.
bool ReadItem(ByteView& input, uint8_t tag, Item& item) { return ReadItem(input, item) && item.tag == tag; }

namespace {

// The parts of a signed-data message that its content does not change.
struct SignedDataParts {
  // Each of these is an Item whose views point into the parsed message.
  Item type, version, algorithms, contentInfo;
  ByteView rest;  // certificates and signer infos
};

// The outer SEQUENCE must fill the message exactly, and the [0] must hold only the body SEQUENCE.
// The type's value is not checked here. rest is whatever follows the content info inside the body.
bool ReadSignedData(ByteView message, SignedDataParts& p) {
  Item top, explicitBody, body;
  ByteView in = message;
  if (!ReadItem(in, kSequence, top) || !in.empty()) return false;
  in = top.content;
  if (!ReadItem(in, kObjectId, p.type) || !ReadItem(in, kContextConstructed0, explicitBody) || !in.empty())
    return false;
  in = explicitBody.content;
  if (!ReadItem(in, kSequence, body) || !in.empty()) return false;
  in = body.content;
  if (!ReadItem(in, kInteger, p.version) || !ReadItem(in, kSet, p.algorithms) ||
      !ReadItem(in, kSequence, p.contentInfo))
    return false;
  p.rest = in;
  return true;
}

// The message's bytes up to and including the data type of its content info, which holds
// `carriedSize` more bytes after it; the `restSize` bytes of the rest of the message follow those.
void AppendHead(Bytes& out, const SignedDataParts& p, ByteView dataType, size_t carriedSize, size_t restSize) {
  // The content info holds dataType plus carriedSize bytes that the caller writes next. A
  // carriedSize of 0 gives the detached form.
  const size_t contentInfo = dataType.size() + carriedSize;
  const size_t body = p.version.whole.size() + p.algorithms.whole.size() + EncodedSize(contentInfo) + restSize;
  AppendHeader(out, kSequence, p.type.whole.size() + EncodedSize(EncodedSize(body)));
  out.insert(out.end(), p.type.whole.begin(), p.type.whole.end());
  AppendHeader(out, kContextConstructed0, EncodedSize(body));
  AppendHeader(out, kSequence, body);
  out.insert(out.end(), p.version.whole.begin(), p.version.whole.end());
  out.insert(out.end(), p.algorithms.whole.begin(), p.algorithms.whole.end());
  AppendHeader(out, kSequence, contentInfo);
  out.insert(out.end(), dataType.begin(), dataType.end());
}

// The tag and length of an item at the front of `input`, moved past them; Other for another tag,
// a length in more than 4 bytes or not in its shortest form.
Split ReadHeader(ByteView& input, uint8_t tag, uint64_t& length) {
  // The input moves only on Found. Only a single-byte tag is compared, and it is checked before
  // the length.
  if (input.size() < 2) return Split::Incomplete;
  if (input[0] != tag) return Split::Other;
  size_t at = 2;
  length = input[1];
  if (length & 0x80) {
    size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4) return Split::Other;
    if (input.size() < 2 + bytes) return Split::Incomplete;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | input[2 + i];
    at += bytes;
    // A long form that should have been shorter is refused. For example, 0x81 0x05 should be 0x05,
    // and 0x82 0x00 0x90 has a leading zero byte.
    if (length < 0x80 || input[2] == 0) return Split::Other;
  }
  input = input.subspan(at);
  return Split::Found;
}

// A whole item of `tag`.
Split ReadWhole(ByteView& input, uint8_t tag, Item& item) {
  ByteView from = input;
  uint64_t length = 0;
  if (Split s = ReadHeader(input, tag, length); s != Split::Found) return s;
  // Incomplete when not all of the content has arrived yet.
  if (length > input.size()) return Split::Incomplete;
  item.tag = tag;
  item.content = input.first(length);
  // The header's size is the distance the input has moved, so whole spans from the tag through the
  // content.
  item.whole = from.first(static_cast<size_t>(input.data() - from.data()) + length);
  input = input.subspan(length);
  return Split::Found;
}

// The ContentInfo { type, [0] EXPLICIT SEQUENCE body } around a body that ends the message, read
// from the front of `der`: its type, and `in` at the body's first item, which ends at `bodyEnd`.
Split ReadContentInfoHead(ByteView der, ByteView& in, Item& type, uint64_t& bodyEnd) {
  in = der;
  uint64_t infoLength = 0, wrapperLength = 0, bodyLength = 0;
  // Turns a length that was just read into an absolute offset in der, because in has already moved
  // past that header. For example, 0x30 0x82 0x01 0x00 at offset 0 leaves in at 4, so infoEnd =
  // 260.
  auto end = [&](uint64_t length) { return static_cast<uint64_t>(in.data() - der.data()) + length; };
  Split s = ReadHeader(in, kSequence, infoLength);
  if (s != Split::Found) return s;
  const uint64_t infoEnd = end(infoLength);
  if ((s = ReadWhole(in, kObjectId, type)) != Split::Found) return s;
  if ((s = ReadHeader(in, kContextConstructed0, wrapperLength)) != Split::Found) return s;
  const uint64_t wrapperEnd = end(wrapperLength);
  if ((s = ReadHeader(in, kSequence, bodyLength)) != Split::Found) return s;
  bodyEnd = end(bodyLength);
  // The body ends the wrapper and the wrapper the ContentInfo.
  return bodyEnd == wrapperEnd && wrapperEnd == infoEnd ? Split::Found : Split::Other;
}

}  // namespace

bool SignedDataAround(ByteView detached, uint64_t contentSize, Bytes& head, Bytes& tail) {
  SignedDataParts p;
  Item dataType;
  if (!ReadSignedData(detached, p)) return false;
  ByteView in = p.contentInfo.content;
  // Only a content info that holds the data type alone is accepted.
  if (!ReadItem(in, kObjectId, dataType) || !in.empty()) return false;  // no content yet
  const size_t size = static_cast<size_t>(contentSize);
  head.clear();
  // The carried part is [0] { OCTET STRING }. For 1000 bytes, the OCTET STRING takes 1004 bytes
  // (0x04 0x82 0x03 0xE8), and the [0] takes 1008.
  AppendHead(head, p, dataType.whole, EncodedSize(EncodedSize(size)), p.rest.size());  // [0] { OCTET STRING }
  AppendHeader(head, kContextConstructed0, EncodedSize(size));
  AppendHeader(head, kOctetString, size);
  tail.assign(p.rest.begin(), p.rest.end());
  return true;
}

// The [0] must hold exactly one OCTET STRING. content points into attached. The detached head is
// rewritten with carriedSize 0, so its headers can shrink.
bool SignedDataApart(ByteView attached, Bytes& detached, ByteView& content) {
  SignedDataParts p;
  Item dataType, carried, octets;
  if (!ReadSignedData(attached, p)) return false;
  ByteView in = p.contentInfo.content;
  if (!ReadItem(in, kObjectId, dataType) || !ReadItem(in, kContextConstructed0, carried) || !in.empty()) return false;
  in = carried.content;
  if (!ReadItem(in, kOctetString, octets) || !in.empty()) return false;
  detached.clear();
  AppendHead(detached, p, dataType.whole, 0, p.rest.size());
  detached.insert(detached.end(), p.rest.begin(), p.rest.end());
  content = octets.content;
  return true;
}

// Only the header of the primitive [0] content is read, so the content itself need not have
// arrived. headSize is the offset of the content's first byte.
Split SplitEnvelope(ByteView der, size_t prefixItems, EnvelopeSplit& split) {
  ByteView in;
  uint64_t bodyEnd = 0, contentInfoLength = 0;
  auto end = [&](uint64_t length) { return static_cast<uint64_t>(in.data() - der.data()) + length; };
  Split s = ReadContentInfoHead(der, in, split.type, bodyEnd);
  if (s != Split::Found) return s;
  const uint8_t* prefixStart = in.data();
  split.bodyItems.clear();
  for (size_t i = 0; i < prefixItems; ++i) {
    Item item;
    if (in.size() < 1) return Split::Incomplete;
    // The prefix items are read whole, with their first byte as the tag.
    if ((in[0] & 0x1F) == 0x1F) return Split::Other;  // no multi-byte tags here
    if ((s = ReadWhole(in, in[0], item)) != Split::Found) return s;
    split.bodyItems.push_back(item);
  }
  // The raw bytes of all the prefix items, headers included.
  split.bodyPrefix = ByteView(prefixStart, in.data());
  if ((s = ReadHeader(in, kSequence, contentInfoLength)) != Split::Found) return s;
  const uint64_t contentInfoEnd = end(contentInfoLength);
  if ((s = ReadWhole(in, kObjectId, split.contentType)) != Split::Found) return s;
  if ((s = ReadWhole(in, kSequence, split.algorithm)) != Split::Found) return s;
  if ((s = ReadHeader(in, kContextPrimitive0, split.contentSize)) != Split::Found) return s;
  split.headSize = static_cast<size_t>(in.data() - der.data());
  // The content ends its SEQUENCE, within the body.
  if (split.headSize + split.contentSize != contentInfoEnd || contentInfoEnd > bodyEnd) return Split::Other;
  // ReadContentInfoHead made the body end the message, so tailSize counts up to the message's end.
  split.tailSize = bodyEnd - contentInfoEnd;
  return Split::Found;
}

// Unlike SplitEnvelope, this also demands the signed-data and data types. The types are compared
// against the whole encoded OIDs, byte for byte.
Split SplitSignedData(ByteView der, SignedDataSplit& split) {
  ByteView in;
  SignedDataParts p;
  Item dataType;
  uint64_t bodyEnd = 0, contentInfoLength = 0, carriedLength = 0;
  auto end = [&](uint64_t length) { return static_cast<uint64_t>(in.data() - der.data()) + length; };
  Split s = ReadContentInfoHead(der, in, p.type, bodyEnd);
  if (s != Split::Found) return s;
  if ((s = ReadWhole(in, kInteger, p.version)) != Split::Found) return s;
  if ((s = ReadWhole(in, kSet, p.algorithms)) != Split::Found) return s;
  if ((s = ReadHeader(in, kSequence, contentInfoLength)) != Split::Found) return s;
  const uint64_t contentInfoEnd = end(contentInfoLength);
  if ((s = ReadWhole(in, kObjectId, dataType)) != Split::Found) return s;
  if ((s = ReadHeader(in, kContextConstructed0, carriedLength)) != Split::Found) return s;
  const uint64_t carriedEnd = end(carriedLength);
  if ((s = ReadHeader(in, kOctetString, split.contentSize)) != Split::Found) return s;
  split.headSize = static_cast<size_t>(in.data() - der.data());
  const Bytes signedData = ObjectId(NID_pkcs7_signed), data = ObjectId(NID_pkcs7_data);
  auto is = [](const Item& item, const Bytes& oid) {
    return item.whole.size() == oid.size() && std::equal(oid.begin(), oid.end(), item.whole.begin());
  };
  // The data ends its [0] and its content info, within the body.
  const uint64_t contentEnd = split.headSize + split.contentSize;
  // The OCTET STRING must end the [0], and the [0] must end the content info.
  if (!is(p.type, signedData) || !is(dataType, data) || contentEnd != carriedEnd || carriedEnd != contentInfoEnd ||
      contentInfoEnd > bodyEnd) {
    return Split::Other;
  }
  split.tailSize = bodyEnd - contentInfoEnd;
  // Copied into Bytes, unlike the views in EnvelopeSplit, so it stays valid after der's buffer is
  // gone.
  split.algorithms.assign(p.algorithms.whole.begin(), p.algorithms.whole.end());
  split.detachedHead.clear();
  // This is the same call that SignedDataApart makes, so detachedHead followed by the tailSize
  // bytes is its detached message.
  AppendHead(split.detachedHead, p, dataType.whole, 0, static_cast<size_t>(split.tailSize));
  return Split::Found;
}

// Includes the tag and length, so it can be compared with Item::whole.
Bytes ObjectId(int nid) { return EncodeDer<ASN1_OBJECT>(OBJ_nid2obj(nid), i2d_ASN1_OBJECT); }

}  // namespace platform::msgcrypto::der
