// SM2CreateSignedEnvelop, SM2VerifySignedEnvelop and their block-file forms: signed on A's key,
// enveloped for B's, opened and verified; the pieces checked by the openssl command line; tampered
// structures; a verification that fails leaves no content anywhere.
#include "platform/certstore/cert_store.h"
#include "platform/hex.h"
#include "platform/text.h"
#include "signing/certs/cert_record.h"
#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "signing/gm/asn1/oids.h"
#include "tests/signing/sm2ops/envelope_fixture.h"

using namespace sablin;
using namespace sm2test;

namespace {

class Sm2SignedEnvelopes : public Sm2Envelopes {
 protected:
  // Signed on A's key (A's PIN), for B.
  std::string Create(const std::string& content, const std::string& recipient = "B-encrypt") {
    CertInfoRecord signer = Record("A-sign");
    std::string out;
    typed = kPinA;
    SM2CreateSignedEnvelop("", content.c_str(), keys.Base64(recipient).c_str(), &signer, out);
    typed = kPinB;
    EXPECT_FALSE(out.empty()) << GetErrorCode();
    return out;
  }
  // Opened on B's key: the content, or the error code as text.
  std::string Verify(const std::string& envelope) {
    std::string out = "untouched";
    State().lastErrorCode = 0;
    SM2VerifySignedEnvelop(envelope.c_str(), out);
    if (GetErrorCode() != 0) {
      EXPECT_EQ(out, "untouched");
      return std::to_string(GetErrorCode());
    }
    return out;
  }
  std::string EditSigned(const std::string& base64, const std::function<void(PKCS7_SIGN_ENVELOPE&)>& edit) {
    std::string der = FromBase64(base64);
    auto message = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
        std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    EXPECT_TRUE(message);
    edit(*message->signedAndEnveloped);
    auto encoded = gm::EncodeDer(*message);
    EXPECT_TRUE(encoded);
    return ToBase64(std::string(encoded->begin(), encoded->end()));
  }
};

PKCS7_SIGNER_INFO* FirstSigner(PKCS7_SIGN_ENVELOPE& e) { return sk_PKCS7_SIGNER_INFO_value(e.signer_info, 0); }

}  // namespace

TEST_F(Sm2SignedEnvelopes, SignedOnOneKeyOpenedOnAnother) {
  const std::string content = platform::Gbk("签名信封：甲乙丙");
  const std::string envelope = Create(content);
  EXPECT_FALSE(State().skfSession.connection);  // the signing connection is closed again
  EXPECT_EQ(dialogs, 1);
  // With a filter the certificate is chosen into the record first.
  CertInfoRecord chosen{};
  std::string subject;
  CertInfoRecord a = Record("A-sign");
  GetCertInfo(0, "", &a, subject);
  std::string out;
  typed = kPinA;
  SM2CreateSignedEnvelop(subject.c_str(), "chosen", keys.Base64("B-encrypt").c_str(), &chosen, out);
  typed = kPinB;
  EXPECT_EQ(certs::FieldText(chosen.certificate), keys.Base64("A-sign"));
  EXPECT_EQ(Verify(out), "chosen");
  EXPECT_NE(Create(content), envelope);
  // The signer's certificate travels in the message: it need not be in any store.
  auto store = platform::CertStore::Open("MY");
  std::string signer = keys.Der("A-sign");
  const platform::StoreEntry* entry = store->FindByDer(std::span(reinterpret_cast<const uint8_t*>(signer.data()), signer.size()));
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(store->Delete(std::string(entry->thumbprint)), platform::StoreError::None);
  EXPECT_EQ(Verify(envelope), content);
  EXPECT_EQ(dialogs, 4);  // the cache holds the PIN of one certificate: A, B, A, B
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(Sm2SignedEnvelopes, OpensslOpensAndVerifiesThePieces) {
  const std::string content = platform::Gbk("由 openssl 打开");
  Write("env.der", FromBase64(Create(content)));
  std::vector<Asn1Item> items = Asn1Parse(dir / "env.der");
  std::vector<std::string> objects = Asn1Objects(items);
  EXPECT_EQ(objects.front(), "1.2.156.10197.6.1.4.2.4");
  const Asn1Item *key = nullptr, *encrypted = nullptr, *certificate = nullptr, *signature = nullptr;
  bool inCertificates = false;
  for (const Asn1Item& item : items) {
    if (item.depth == 5 && item.Is("OCTET STRING") && !key) key = &item;
    if (item.depth == 4 && item.Is("prim: cont [ 0 ]")) encrypted = &item;
    if (item.depth == 3) inCertificates = item.Is("cons: cont [ 0 ]");
    if (inCertificates && item.depth == 4 && !certificate) certificate = &item;
    if (item.Is("OCTET STRING")) signature = &item;  // the last: the SignerInfo's encrypted digest
  }
  ASSERT_TRUE(key && encrypted && certificate && signature);
  auto strparse = [&](const Asn1Item& item, const std::string& out) {
    return Openssl("asn1parse -inform DER -in " + Q(dir / "env.der") + " -strparse " + std::to_string(item.offset) +
                   " -noout -out " + Q(dir / out))
        .exitCode;
  };
  ASSERT_EQ(strparse(*key, "wrapped.der"), 0);
  auto opened = Openssl("pkeyutl -decrypt -inkey " + Q(PrivateKeyPem("B-encrypt")) + " -in " + Q(dir / "wrapped.der"));
  ASSERT_EQ(opened.output.size(), 16u);
  Write("content.enc", ContentOf(dir / "env.der", *encrypted));
  auto plain = Openssl("enc -d -sm4-ecb -K " +
                       platform::BytesToHex(reinterpret_cast<const uint8_t*>(opened.output.data()), 16) + " -in " +
                       Q(dir / "content.enc"));
  EXPECT_EQ(plain.output, content);
  // The signer's public key from the certificate in the message; the signature over the content.
  Write("signer.der", testsupport::ReadFile(dir / "env.der").substr(certificate->offset, certificate->header + certificate->length));
  EXPECT_EQ(Read("signer.der"), keys.Der("A-sign"));
  ASSERT_EQ(Openssl("x509 -inform DER -in " + Q(dir / "signer.der") + " -pubkey -noout -out " + Q(dir / "signer.pub")).exitCode, 0);
  ASSERT_EQ(strparse(*signature, "sig.der"), 0);
  EXPECT_TRUE(OpensslVerifies(ToBase64(Read("sig.der")), content, dir / "signer.pub", dir.path()));
}

TEST_F(Sm2SignedEnvelopes, TamperedStructures) {
  const std::string good = Create("abc"), other = Create("abd");
  std::string otherDer = FromBase64(other);
  auto otherMessage = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
      std::span(reinterpret_cast<const uint8_t*>(otherDer.data()), otherDer.size()));
  struct Case {
    const char* what;
    std::string envelope;
    int32_t error;
    bool touchesDevice;
  } cases[] = {
      {"not Base64", "%%%", err::kDataFormat, false},
      {"an envelope without signature", Encrypt("abc"), err::kDataFormat, false},
      {"the signer's certificate removed", EditSigned(good, [](auto& e) {
         sk_X509_pop_free(e.cert, X509_free);
         e.cert = nullptr;
       }), err::kDataFormat, false},
      {"another serial in the SignerInfo", EditSigned(good, [](auto& e) {
         ASN1_INTEGER_set(FirstSigner(e)->issuer_and_serial->serial, 9);
       }), err::kDataFormat, false},
      {"SM3 with SM2 as the signature algorithm", EditSigned(good, [](auto& e) {
         X509_ALGOR_set0(FirstSigner(e)->digest_enc_alg, gm::ObjectFromText(gm::oid::kSm3WithSm2).release(), V_ASN1_NULL, nullptr);
       }), err::kDataFormat, false},
      {"no SignerInfo", EditSigned(good, [](auto& e) {
         sk_PKCS7_SIGNER_INFO_pop_free(e.signer_info, PKCS7_SIGNER_INFO_free);
         e.signer_info = sk_PKCS7_SIGNER_INFO_new_null();
       }), err::kDataFormat, false},
      {"a valid signature of other content", EditSigned(good, [&](auto& e) {
         const ASN1_OCTET_STRING* s = FirstSigner(*otherMessage->signedAndEnveloped)->enc_digest;
         ASN1_STRING_set(FirstSigner(e)->enc_digest, ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
       }), err::kVerify, true},
      {"a signature that is not DER", EditSigned(good, [](auto& e) {
         ASN1_STRING_set(FirstSigner(e)->enc_digest, "not DER", 7);
       }), err::kDataFormat, true},
      {"the content of another envelope", EditSigned(good, [&](auto& e) {
         auto* r = sk_PKCS7_RECIP_INFO_value(otherMessage->signedAndEnveloped->recipientinfo, 0);
         auto* mine = sk_PKCS7_RECIP_INFO_value(e.recipientinfo, 0);
         ASN1_STRING_copy(mine->enc_key, r->enc_key);
         ASN1_STRING_copy(e.enc_data->enc_data, otherMessage->signedAndEnveloped->enc_data->enc_data);
       }), err::kVerify, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keys.StartCallLog();
    EXPECT_EQ(Verify(c.envelope), std::to_string(c.error));
    EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "load").empty(), !c.touchesDevice);
    EXPECT_EQ(CloseProblems(), "");
  }
}

TEST_F(Sm2SignedEnvelopes, WhatTheCreatingExportsRefuse) {
  CertInfoRecord signer = Record("A-sign");
  std::string out = "untouched";
  // Empty content: before any key is asked.
  SM2CreateSignedEnvelop("", "", keys.Base64("B-encrypt").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(dialogs, 0);
  // No certificate to sign with: SM2SignInit's code.
  CertInfoRecord empty{};
  SM2CreateSignedEnvelop("", "abc", keys.Base64("B-encrypt").c_str(), &empty, out);
  EXPECT_EQ(GetErrorCode(), err::kCertNotFound);
  // The PIN dialog cancelled.
  typed = "";
  SM2CreateSignedEnvelop("", "abc", keys.Base64("B-encrypt").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  // A recipient certificate that is no SM2 certificate is found only after signing.
  typed = kPinA;
  SM2CreateSignedEnvelop("", "abc", ToBase64("not a certificate").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  EXPECT_EQ(dialogs, 2);
  SM2CreateSignedEnvelop("", "abc", RsaCertificateBase64().c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  EXPECT_EQ(out, "untouched");
  Write("in.txt", "abc");
  SM2CreateSignedEnvelopEx("", Path("missing").c_str(), keys.Base64("B-encrypt").c_str(), "", &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  SM2CreateSignedEnvelopEx("", Path("in.txt").c_str(), "%%%", Path("out.env").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  SM2CreateSignedEnvelopEx("", Path("in.txt").c_str(), keys.Base64("B-encrypt").c_str(), Path("in.txt").c_str(),
                           &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(FileCount(), 1u);
  EXPECT_FALSE(State().skfSession.connection);
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(Sm2SignedEnvelopes, BlockFilesRepeatTheSignerAndRecipientAndOpenOnlyWhenTheSignatureHolds) {
  std::string content(EnvelopeBlockFile::kBlockSize + 5, 'x');
  content[7] = '\0';
  content.back() = 'E';
  Write("in.bin", content);
  CertInfoRecord signer = Record("A-sign");
  std::string unused;
  typed = kPinA;
  SM2CreateSignedEnvelopEx("", Path("in.bin").c_str(), keys.Base64("B-encrypt").c_str(), Path("in.env").c_str(),
                           &signer, unused);
  typed = kPinB;
  std::string file = Read("in.env");
  ASSERT_GT(file.size(), 8u) << GetErrorCode();
  size_t first = static_cast<size_t>(EnvelopeBlockFile::TrailerNumber(file.substr(file.size() - 8)));
  std::string one = FromBase64(file.substr(0, first)), two = FromBase64(file.substr(first, file.size() - 8 - first));
  auto a = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(std::span(reinterpret_cast<const uint8_t*>(one.data()), one.size()));
  auto b = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(std::span(reinterpret_cast<const uint8_t*>(two.data()), two.size()));
  ASSERT_TRUE(a && b);
  auto der = [](auto* value, auto encode) {
    unsigned char* out = nullptr;
    int length = encode(value, &out);
    std::string bytes(reinterpret_cast<char*>(out), length);
    OPENSSL_free(out);
    return bytes;
  };
  EXPECT_EQ(der(FirstSigner(*a->signedAndEnveloped), i2d_PKCS7_SIGNER_INFO),
            der(FirstSigner(*b->signedAndEnveloped), i2d_PKCS7_SIGNER_INFO));
  EXPECT_EQ(der(sk_PKCS7_RECIP_INFO_value(a->signedAndEnveloped->recipientinfo, 0), i2d_PKCS7_RECIP_INFO),
            der(sk_PKCS7_RECIP_INFO_value(b->signedAndEnveloped->recipientinfo, 0), i2d_PKCS7_RECIP_INFO));
  EXPECT_EQ(ASN1_STRING_length(b->signedAndEnveloped->enc_data->enc_data), 16);
  EXPECT_EQ(SM2VerifySignedEnvelopEx(Path("in.env").c_str(), Path("in.out").c_str()), 0) << GetErrorCode();
  EXPECT_TRUE(Read("in.out") == content);

  // Pieces of two files: different keys and signatures.
  std::string longer = Create(std::string(90, 'L')), shorter = Create("S");
  Write("mixed.env", longer + shorter + std::to_string(longer.size()) + std::string(8 - std::to_string(longer.size()).size(), '\0'));
  EXPECT_EQ(SM2VerifySignedEnvelopEx(Path("mixed.env").c_str(), Path("mixed.out").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kDataFormat);

  // A signature that does not hold: no content, and an earlier output stays as it was.
  std::string forged = EditSigned(longer, [&](auto& e) {
    std::string otherDer = FromBase64(shorter);
    auto other = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
        std::span(reinterpret_cast<const uint8_t*>(otherDer.data()), otherDer.size()));
    const ASN1_OCTET_STRING* s = FirstSigner(*other->signedAndEnveloped)->enc_digest;
    ASN1_STRING_set(FirstSigner(e)->enc_digest, ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
  });
  Write("forged.env", forged + std::to_string(forged.size()) + std::string(8 - std::to_string(forged.size()).size(), ' '));
  Write("forged.out", "earlier");
  size_t files = FileCount();
  EXPECT_EQ(SM2VerifySignedEnvelopEx(Path("forged.env").c_str(), Path("forged.out").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerify);
  EXPECT_EQ(Read("forged.out"), "earlier");
  EXPECT_EQ(FileCount(), files);
  EXPECT_EQ(CloseProblems(), "");
}
