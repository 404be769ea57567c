/*
 * Streams SM2 envelope DER. Begin writes the whole head, with outer lengths worked out from the
 * announced content length and the size of the signer part. Update encrypts whole blocks straight
 * into the output and keeps a partial block in carry_. End pads and encrypts the last block, then
 * appends the certificate and SignerInfo set. Calls must run Begin, Update as often as needed,
 * then End. The call operator runs all three over one content and encodes the result in Base64.
 */
#include "signing/sm2ops/envelope_message.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "platform/base64.h"
#include "platform/msgcrypto/der.h"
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

int32_t EnvelopeWriter::Begin(uint64_t length, Bytes& der) {
  try {
    // The padded length always adds 1 to 16 bytes: 20 bytes gives (1+1)*16 = 32, and 32 bytes
    // gives (2+1)*16 = 48, a full block of pad.
    const uint64_t padded = (length / gm::Sm4Cipher::kBlockSize + 1) * gm::Sm4Cipher::kBlockSize;
    // EncryptedContentInfo { type, SM4 / NULL, [0] IMPLICIT ciphertext }.
    const Bytes contentPrefix = der::Concat({ObjectDer(gm::oid::kEncryptedData), Algorithm(gm::oid::kSm4)});
    // This is a DER INTEGER with tag, length 1 and value 0 for enveloped data or 1 for signed and
    // enveloped data.
    const Bytes version = {der::kInteger, 1, static_cast<uint8_t>(signed_ ? 1 : 0)};
    Bytes bodyPrefix = der::Concat({version, der::Value(der::kSet, recipientInfo_)});
    if (signed_) bodyPrefix = der::Concat({bodyPrefix, der::Value(der::kSet, Algorithm(gm::oid::kSm3))});
    // The head's outer lengths must also cover the certificates and SignerInfos that End appends
    // after the ciphertext.
    const size_t tail = certificates_.size() + signerInfos_.size();
    const Bytes type = ObjectDer(signed_ ? gm::oid::kSignedAndEnvelopedData : gm::oid::kEnvelopedData);
    const Bytes head = der::EnvelopeHead(type, bodyPrefix, contentPrefix, static_cast<size_t>(padded), tail);
    der.insert(der.end(), head.begin(), head.end());
    // remaining_ counts the announced bytes not yet given: Update refuses any excess, and End
    // refuses a shortfall.
    remaining_ = length;
    carried_ = 0;
    return err::kSuccess;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

int32_t EnvelopeWriter::Update(ByteView piece, Bytes& der) {
  constexpr size_t kBlock = gm::Sm4Cipher::kBlockSize;
  if (piece.size() > remaining_) return err::kCreateEnvelope;
  remaining_ -= piece.size();
  try {
    // A block begun by the last piece is filled first.
    if (carried_ > 0) {
      // With 10 bytes carried and a 20-byte piece, 6 bytes fill the block, it is encrypted, and
      // the remaining 14 become the new carry.
      size_t n = std::min(kBlock - carried_, piece.size());
      std::copy_n(piece.begin(), n, carry_ + carried_);
      carried_ += n;
      piece = piece.subspan(n);
      // The piece ran out before the block was full, so nothing is written yet.
      if (carried_ < kBlock) return err::kSuccess;
      der.resize(der.size() + kBlock);
      if (!cipher_.Encrypt(std::span(der.data() + der.size() - kBlock, kBlock), carry_)) return err::kCreateEnvelope;
      carried_ = 0;
    }
    // The whole blocks are encrypted from the piece into their place.
    const size_t whole = piece.size() / kBlock * kBlock;
    const size_t at = der.size();
    der.resize(at + whole);
    if (whole > 0 && !cipher_.Encrypt(std::span(der.data() + at, whole), piece.first(whole))) {
      return err::kCreateEnvelope;
    }
    // What is left is always under one block, so carried_ stays below 16 between calls.
    carried_ = piece.size() - whole;
    std::copy(piece.begin() + static_cast<std::ptrdiff_t>(whole), piece.end(), carry_);
    return err::kSuccess;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

int32_t EnvelopeWriter::End(Bytes& der) {
  constexpr size_t kBlock = gm::Sm4Cipher::kBlockSize;
  if (remaining_ != 0) return err::kCreateEnvelope;
  try {
    // The last block holds the rest of the content and the pad.
    std::memset(carry_ + carried_, static_cast<int>(kBlock - carried_), kBlock - carried_);
    der.resize(der.size() + kBlock);
    const bool encrypted = cipher_.Encrypt(std::span(der.data() + der.size() - kBlock, kBlock), carry_);
    // The carry is wiped before the result is checked, so no plaintext stays in the writer even
    // when encryption fails.
    OPENSSL_cleanse(carry_, sizeof carry_);
    carried_ = 0;
    if (!encrypted) return err::kCreateEnvelope;
    // For enveloped data both are empty, so the message ends with its ciphertext.
    der.insert(der.end(), certificates_.begin(), certificates_.end());
    der.insert(der.end(), signerInfos_.begin(), signerInfos_.end());
    return err::kSuccess;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

int32_t EnvelopeWriter::operator()(ByteView content, std::string& base64) {
  try {
    Bytes der;
    der.reserve(content.size() + 4096);  // the head, the pad and the signer's part
    int32_t code = Begin(content.size(), der);
    if (code == err::kSuccess) code = Update(content, der);
    if (code == err::kSuccess) code = End(der);
    // The message is encoded only when all three steps succeed.
    if (code == err::kSuccess) base64::EncodeTo(der.data(), der.size(), base64);
    return code;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

int32_t SignedEnvelopeParts::Prepare(std::string_view recipientCertificate, const CertInfoRecord* record,
                                     const std::string& signature) {
  std::vector<uint8_t> recipientInfo, signatureDer;
  int32_t code = WrapForRecipient(recipientCertificate, key, recipientInfo);
  if (code != err::kSuccess) return code;
  platform::X509Ptr signer;
  if (int32_t read = RecordCertificate(record, signer); read != err::kSuccess) return read;
  // The signature comes in as Base64 DER and is decoded before the SignerInfo is built.
  if (!base64::Decode(signature, signatureDer)) return err::kSignAndEncrypt;
  platform::msgcrypto::SignerInfoPtr info = Sm2SignerInfo(signer.get(), signatureDer);
  std::vector<uint8_t> signerInfo = platform::EncodeDer<PKCS7_SIGNER_INFO>(info.get(), i2d_PKCS7_SIGNER_INFO);
  // An empty encoding means the SignerInfo could not be written as DER.
  if (signerInfo.empty()) return err::kSignAndEncrypt;
  // The writer holds a reference to this cipher, so the struct must stay in place and not be
  // copied or moved while its writer is in use.
  cipher.emplace(key.bytes);
  writer.emplace(*cipher, std::move(recipientInfo), CertificateBytes(signer.get()), std::move(signerInfo));
  return err::kSuccess;
}

}  // namespace sablin::sm2ops
