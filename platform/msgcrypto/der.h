#pragma once
// Just enough DER to assemble a message around content that is encrypted in place, and the one
// reader of DER items: to walk a message or a certificate without copying its content.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/msgcrypto/result.h"

namespace platform::msgcrypto::der {

// Tag and length of a value of `length` bytes, appended to `out`.
void AppendHeader(Bytes& out, uint8_t tag, size_t length);
// How long the whole of such a value is, header included.
size_t EncodedSize(size_t length);
// Tag, length and value.
Bytes Value(uint8_t tag, ByteView value);
Bytes Concat(std::initializer_list<ByteView> parts);
// The DER OBJECT IDENTIFIER of an OpenSSL NID; empty for an unknown one.
Bytes ObjectId(int nid);

// The DER of a ContentInfo of `type` whose [0] EXPLICIT body is
//   SEQUENCE { bodyPrefix, SEQUENCE { contentPrefix, [0] IMPLICIT OCTET STRING content }, bodyTail }
// (an enveloped message): everything before the `contentSize` content octets, which the caller
// writes in their place, followed by the `bodyTailSize` bytes of the tail.
Bytes EnvelopeHead(ByteView type, ByteView bodyPrefix, ByteView contentPrefix, size_t contentSize,
                   size_t bodyTailSize = 0);

// A signed-data message made without its content (PKCS #7 or GM/T 0010, which share the shape
//   ContentInfo { type, [0] { SEQUENCE { version, digestAlgorithms, ContentInfo { dataType },
//                                        certificates and signer infos } } })
// turned into the same message carrying `contentSize` bytes of data, [0] { OCTET STRING } after
// the data type: the bytes before the content and the bytes after it. False when the message is
// not of that shape.
bool SignedDataAround(ByteView detached, uint64_t contentSize, Bytes& head, Bytes& tail);
// The other way: a message of that shape carrying its data in DER form, as one OCTET STRING, split
// into the same message without it and a view of the data within `attached`. False for any other
// form (a constructed or indefinite-length content among them).
bool SignedDataApart(ByteView attached, Bytes& detached, ByteView& content);

// One item read from the front of `input` and `input` moved past it; false when it is cut short,
// of indefinite length or of a length wider than four bytes, and then `input` stays as it was. A
// tag of more than one byte (high tag number) is read whole; `tag` is its first byte, which no
// single-byte tag equals.
struct Item {
  uint8_t tag = 0;
  ByteView content;
  ByteView whole;  // tag, length and content
};
bool ReadItem(ByteView& input, Item& item);
// Reads an item that must carry `tag`.
bool ReadItem(ByteView& input, uint8_t tag, Item& item);

// The head of an enveloped message as EnvelopeHead lays it out, read from the front of its DER
// (definite, minimal lengths): where its content begins and how long the rest is.
struct EnvelopeSplit {
  Item type;                    // the ContentInfo's type
  ByteView bodyPrefix;          // the body's items before the encrypted content's SEQUENCE, whole
  std::vector<Item> bodyItems;  // the same, one by one
  Item contentType, algorithm;  // of the encrypted content
  size_t headSize = 0;          // the bytes before the content
  uint64_t contentSize = 0;
  uint64_t tailSize = 0;  // the body's bytes after the encrypted content's SEQUENCE
};
enum class Split {
  Found,
  Incomplete,  // `der` ends before the content begins
  Other,       // not of that layout (BER, another shape): left to a full reader
};
// `prefixItems` is the number of the body's items before the encrypted content's SEQUENCE. The
// message is headSize + contentSize + tailSize bytes long; the tail is not looked at.
Split SplitEnvelope(ByteView der, size_t prefixItems, EnvelopeSplit& split);

// The head of a signed-data message as SignedDataAround lays it out (its data of type data as one
// OCTET STRING), read from the front of its DER (definite, minimal lengths): where the data
// begins, how long it and the rest are, and the head of the same message without its data, which
// followed by the rest is the detached message (as SignedDataApart gives it).
struct SignedDataSplit {
  size_t headSize = 0;
  uint64_t contentSize = 0;
  uint64_t tailSize = 0;  // certificates and signer infos
  Bytes algorithms;       // the digestAlgorithms SET, whole
  Bytes detachedHead;
};
Split SplitSignedData(ByteView der, SignedDataSplit& split);

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kObjectId = 0x06;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;
inline constexpr uint8_t kContextConstructed0 = 0xA0;
inline constexpr uint8_t kContextPrimitive0 = 0x80;

}  // namespace platform::msgcrypto::der
