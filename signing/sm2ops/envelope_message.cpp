#include "signing/sm2ops/envelope_message.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "platform/msgcrypto/der.h"
#include "platform/base64.h"
#include "signing/frame/errors.h"
#include "signing/gm/asn1/oids.h"

namespace sablin::sm2ops {
namespace der = platform::msgcrypto::der;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes ObjectDer(std::string_view dotted) {
  return platform::EncodeDer<ASN1_OBJECT>(gm::ObjectFromText(dotted).get(), i2d_ASN1_OBJECT);
}

// AlgorithmIdentifier with NULL parameters.
Bytes Algorithm(std::string_view dotted) {
  const Bytes null = {der::kNull, 0};
  return der::Value(der::kSequence, der::Concat({ObjectDer(dotted), null}));
}

}  // namespace

EnvelopeWriter::EnvelopeWriter(const gm::Sm4Cipher& cipher, Bytes recipientInfo)
    : cipher_(cipher), signed_(false), recipientInfo_(std::move(recipientInfo)) {}

EnvelopeWriter::EnvelopeWriter(const gm::Sm4Cipher& cipher, Bytes recipientInfo, Bytes signerCertificate,
                               Bytes signerInfo)
    : cipher_(cipher),
      signed_(true),
      recipientInfo_(std::move(recipientInfo)),
      certificates_(der::Value(der::kContextConstructed0, signerCertificate)),
      signerInfos_(der::Value(der::kSet, signerInfo)) {}

int32_t EnvelopeWriter::operator()(ByteView content, std::string& base64) {
  try {
    const size_t whole = content.size() / gm::Sm4Cipher::kBlockSize * gm::Sm4Cipher::kBlockSize;
    const size_t padded = whole + gm::Sm4Cipher::kBlockSize;

    // EncryptedContentInfo { type, SM4 / NULL, [0] IMPLICIT ciphertext }.
    const Bytes contentPrefix = der::Concat({ObjectDer(gm::oid::kEncryptedData), Algorithm(gm::oid::kSm4)});
    const Bytes version = {der::kInteger, 1, static_cast<uint8_t>(signed_ ? 1 : 0)};
    Bytes bodyPrefix = der::Concat({version, der::Value(der::kSet, recipientInfo_)});
    if (signed_) bodyPrefix = der::Concat({bodyPrefix, der::Value(der::kSet, Algorithm(gm::oid::kSm3))});
    const Bytes tail = der::Concat({certificates_, signerInfos_});
    const Bytes type = ObjectDer(signed_ ? gm::oid::kSignedAndEnvelopedData : gm::oid::kEnvelopedData);
    const Bytes head = der::EnvelopeHead(type, bodyPrefix, contentPrefix, padded, tail.size());

    // The whole blocks are encrypted from the content into their place; the last block holds the
    // rest of the content and the pad.
    der_.resize(head.size() + padded + tail.size());
    uint8_t* out = der_.data() + head.size();
    std::copy(head.begin(), head.end(), der_.begin());
    uint8_t last[gm::Sm4Cipher::kBlockSize];
    const size_t rest = content.size() - whole;
    std::copy(content.begin() + whole, content.end(), last);
    std::memset(last + rest, static_cast<int>(sizeof last - rest), sizeof last - rest);
    const bool encrypted = cipher_.Encrypt(std::span(out, whole), content.first(whole)) &&
                           cipher_.Encrypt(std::span(out + whole, sizeof last), last);
    OPENSSL_cleanse(last, sizeof last);
    if (!encrypted) return err::kCreateEnvelope;
    std::copy(tail.begin(), tail.end(), out + padded);
    base64::EncodeTo(der_.data(), der_.size(), base64);
    return err::kSuccess;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

}  // namespace sablin::sm2ops
