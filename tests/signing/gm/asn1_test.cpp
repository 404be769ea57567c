/*
 * Tests the GM ASN.1 layer against OpenSSL. It covers the SM2 signature and ciphertext DER codecs,
 * the ContentInfo, SignedData and envelope structures, and object identifiers converted to and
 * from dotted text. Expected encodings come from sections of the asn1.vec vector file and from
 * structures built here with OpenSSL calls. Most tests check that decoding and then re-encoding
 * gives back the same bytes. The checked DecodeDer wrapper is compared with the plain d2i item
 * functions, which accept trailing bytes the wrapper refuses.
 */
#include "signing/gm/asn1/gm_asn1.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "signing/gm/asn1/oids.h"
#include "signing/gm/asn1/sm2_der.h"
#include "tests/signing/gm/vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using gmtest::ToHex;

std::vector<gmtest::VectorCase> Cases(const std::string& section) { return gmtest::ReadSection("asn1.vec", section); }

// A failed encoding becomes no bytes, so comparing it with expected DER fails instead of throwing.
Bytes Der(const std::optional<Bytes>& der) { return der.value_or(Bytes()); }

gm::ObjectPtr Object(std::string_view dotted) { return gm::ObjectFromText(dotted); }

// X509_ALGOR with NULL parameters.
X509_ALGOR* Algorithm(std::string_view dotted) {
  X509_ALGOR* algorithm = X509_ALGOR_new();
  // The object is released into the algorithm, which holds it from then on; the parameter is an
  // ASN.1 NULL with no value.
  X509_ALGOR_set0(algorithm, Object(dotted).release(), V_ASN1_NULL, nullptr);
  return algorithm;
}

X509* TestCertificate() {
  const std::string path = std::string(KETRAVO_SOURCE_DIR) + "/tests/signing/gm/data/sm2_cert.pem";
  BIO* bio = BIO_new_file(path.c_str(), "r");
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  // A missing or unreadable file throws so the test fails loudly; the caller owns and frees the
  // returned certificate.
  if (!cert) throw std::runtime_error("cannot read " + path);
  return cert;
}

Bytes CertificateDer(X509* cert) {
  // An i2d call with a null output only returns the length. The second call writes into the sized
  // buffer and advances p past it.
  const int size = i2d_X509(cert, nullptr);
  Bytes der(static_cast<size_t>(size));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

// A SignedData with version 1, SM3, content type data and no signer.
gm::Asn1Ptr<SignedData> MinimalSignedData() {
  gm::Asn1Ptr<SignedData> signedData(SignedData_new());
  ASN1_INTEGER_set(signedData->version, 1);
  sk_X509_ALGOR_push(signedData->md_algs, Algorithm(gm::oid::kSm3));
  // The default content type is freed before being replaced, so it does not leak.
  ASN1_OBJECT_free(signedData->contents->type);
  signedData->contents->type = Object(gm::oid::kData).release();
  return signedData;
}

// The encrypted content of the envelopes: type .5, SM4 with NULL, the bytes "xyz".
void FillEncryptedContent(PKCS7_ENC_CONTENT* content) {
  ASN1_OBJECT_free(content->content_type);
  content->content_type = Object(gm::oid::kEncryptedData).release();
  X509_ALGOR_free(content->algorithm);
  content->algorithm = Algorithm(gm::oid::kSm4);
  content->enc_data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(content->enc_data, reinterpret_cast<const unsigned char*>("xyz"), 3);
}

}  // namespace

TEST(Asn1, Sm2SignatureValues) {
  for (const auto& c : Cases("SM2Signature")) {
    const Bytes der = c.Bytes("Der");
    const auto value = gm::DecodeSm2Signature(der);
    ASSERT_TRUE(value) << c.Where();
    EXPECT_EQ(ToHex(value->r), c.Text("R")) << c.Where();
    EXPECT_EQ(ToHex(value->s), c.Text("S")) << c.Where();
    // Re-encoding r and s must reproduce the input bytes exactly, so each vector must already be
    // in its single DER form.
    EXPECT_EQ(ToHex(gm::EncodeSm2Signature(value->r, value->s)), ToHex(der)) << c.Where();
    // The item functions as the callers use them: length first, then the bytes.
    const unsigned char* p = der.data();
    SM2Signature* raw = d2i_SM2Signature(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(raw, nullptr);
    // A null output pointer only measures; the writing call must then return that same size.
    const int size = i2d_SM2Signature(raw, nullptr);
    Bytes again(static_cast<size_t>(size));
    unsigned char* out = again.data();
    EXPECT_EQ(i2d_SM2Signature(raw, &out), size);
    EXPECT_EQ(again, der) << c.Where();
    SM2Signature_free(raw);
  }
}

TEST(Asn1, MalformedSignaturesAndCiphertextsAreRefused) {
  for (const auto& c : Cases("SM2Signature refused")) {
    // The Why text of each refused vector names its case in the failure message.
    EXPECT_FALSE(gm::DecodeSm2Signature(c.Bytes("Der"))) << c.Text("Why");
  }
  for (const auto& c : Cases("SM2Cipher refused")) {
    EXPECT_FALSE(gm::DecodeSm2Cipher(c.Bytes("Der"))) << c.Text("Why");
  }
}

TEST(Asn1, ContentInfoWithoutContent) {
  const Bytes signedDer = Cases("ContentInfoSignedData").front().Bytes("Der");
  const auto signedData = gm::DecodeDer<ContentInfoSignedData>(signedDer);
  ASSERT_TRUE(signedData);
  EXPECT_EQ(gm::ObjectToText(signedData->type), gm::oid::kSignedData);
  // With no content present, the decoded sign pointer stays null rather than pointing to an empty
  // SignedData.
  EXPECT_EQ(signedData->sign, nullptr);
  EXPECT_EQ(Der(gm::EncodeDer(*signedData)), signedDer);

  for (const auto& c : Cases("ContentInfoData")) {
    const auto data = gm::DecodeDer<ContentInfoData>(c.Bytes("Der"));
    ASSERT_TRUE(data) << c.Text("Why");
    EXPECT_EQ(gm::ObjectToText(data->type), gm::oid::kData);
    EXPECT_EQ(Der(gm::EncodeDer(*data)), c.Bytes("Der")) << c.Text("Why");
  }
  // Built from scratch: the data OID alone.
  gm::Asn1Ptr<SignedData> built = MinimalSignedData();
  // The contents of the minimal SignedData encode to the same bytes as the first ContentInfoData
  // vector.
  EXPECT_EQ(ToHex(Der(gm::EncodeDer(*built->contents))), ToHex(Cases("ContentInfoData").front().Bytes("Der")));
}

TEST(Asn1, SignedDataWithAndWithoutCertificate) {
  gm::Asn1Ptr<SignedData> signedData = MinimalSignedData();
  // version 1, SET { SM3 with NULL }, ContentInfo { data }, no [0] or [1], an empty SET of signers.
  EXPECT_EQ(ToHex(Der(gm::EncodeDer(*signedData))),
            "3023020101310e300c06082a811ccf5501831105003"
            "00c060a2a811ccf5506010402013100");

  X509* cert = TestCertificate();
  const Bytes certDer = CertificateDer(cert);
  // A certificate stack is created and filled with the certificate; the test does not free cert
  // itself afterwards.
  signedData->cert = sk_X509_new_null();
  sk_X509_push(signedData->cert, cert);
  const Bytes der = Der(gm::EncodeDer(*signedData));
  // [0] IMPLICIT SET OF: A0, the length, then the certificate's own DER.
  const std::string expectedCertPart =
      "a082" + ToHex(Bytes{static_cast<uint8_t>(certDer.size() >> 8), static_cast<uint8_t>(certDer.size())}) +
      ToHex(certDer);
  // The search joins the minimal encoding's bytes on either side of the insertion point with the
  // certificate part. This shows the [0] part lands after the contents and before the empty signer
  // SET.
  EXPECT_NE(ToHex(der).find("00c060a2a811ccf550601040201" + expectedCertPart + "3100"), std::string::npos);

  // In a ContentInfoSignedData, decoded again and re-encoded unchanged.
  gm::Asn1Ptr<ContentInfoSignedData> info(ContentInfoSignedData_new());
  ASN1_OBJECT_free(info->type);
  info->type = Object(gm::oid::kSignedData).release();
  // The SignedData is released into info, which then owns it.
  info->sign = signedData.release();
  const Bytes infoDer = Der(gm::EncodeDer(*info));
  ASSERT_FALSE(infoDer.empty());
  const unsigned char* p = infoDer.data();
  ContentInfoSignedData* decoded = d2i_ContentInfoSignedData(nullptr, &p, static_cast<long>(infoDer.size()));
  ASSERT_NE(decoded, nullptr);
  ASSERT_NE(decoded->sign, nullptr);
  ASSERT_EQ(sk_X509_num(decoded->sign->cert), 1);
  EXPECT_EQ(CertificateDer(sk_X509_value(decoded->sign->cert, 0)), certDer);
  // No CRLs were added, so that field decodes as absent.
  EXPECT_EQ(decoded->sign->crl, nullptr);
  EXPECT_EQ(Der(gm::EncodeDer(*decoded)), infoDer);
  ContentInfoSignedData_free(decoded);
}

TEST(Asn1, EnvelopesRoundTrip) {
  gm::Asn1Ptr<ContentInfoEnvelopedData> info(ContentInfoEnvelopedData_new());
  ASN1_OBJECT_free(info->type);
  info->type = Object(gm::oid::kEnvelopedData).release();
  info->enveloped = PKCS7_ENVELOPE_new();
  ASN1_INTEGER_set(info->enveloped->version, 0);
  FillEncryptedContent(info->enveloped->enc_data);
  const Bytes der = Der(gm::EncodeDer(*info));
  ASSERT_FALSE(der.empty());
  // The encrypted content is a primitive [0] IMPLICIT OCTET STRING.
  EXPECT_NE(ToHex(der).find("800378797a"), std::string::npos) << ToHex(der);
  const auto decoded = gm::DecodeDer<ContentInfoEnvelopedData>(der);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(gm::ObjectToText(decoded->enveloped->enc_data->content_type), gm::oid::kEncryptedData);
  // Decoding and re-encoding the envelope gives back the same bytes.
  EXPECT_EQ(Der(gm::EncodeDer(*decoded)), der);

  gm::Asn1Ptr<ContentInfoSignedAndEnvelopedData> both(ContentInfoSignedAndEnvelopedData_new());
  ASN1_OBJECT_free(both->type);
  both->type = Object(gm::oid::kSignedAndEnvelopedData).release();
  both->signedAndEnveloped = PKCS7_SIGN_ENVELOPE_new();
  ASN1_INTEGER_set(both->signedAndEnveloped->version, 1);
  sk_X509_ALGOR_push(both->signedAndEnveloped->md_algs, Algorithm(gm::oid::kSm3));
  FillEncryptedContent(both->signedAndEnveloped->enc_data);
  const Bytes bothDer = Der(gm::EncodeDer(*both));
  ASSERT_FALSE(bothDer.empty());
  const unsigned char* p = bothDer.data();
  ContentInfoSignedAndEnvelopedData* back =
      d2i_ContentInfoSignedAndEnvelopedData(nullptr, &p, static_cast<long>(bothDer.size()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(gm::ObjectToText(back->type), gm::oid::kSignedAndEnvelopedData);
  // The one digest algorithm pushed before encoding is still there after the round trip.
  EXPECT_EQ(sk_X509_ALGOR_num(back->signedAndEnveloped->md_algs), 1);
  ContentInfoSignedAndEnvelopedData_free(back);
}

TEST(Asn1, BrokenMessagesDecodeToNothing) {
  gm::Asn1Ptr<SignedData> signedData = MinimalSignedData();
  gm::Asn1Ptr<ContentInfoSignedData> info(ContentInfoSignedData_new());
  ASN1_OBJECT_free(info->type);
  info->type = Object(gm::oid::kSignedData).release();
  info->sign = signedData.release();
  const Bytes good = Der(gm::EncodeDer(*info));
  ASSERT_TRUE(gm::DecodeDer<ContentInfoSignedData>(good));

  // Three broken copies of the good encoding: one with an extra zero byte, one with the outer tag
  // changed from SEQUENCE (0x30) to SET (0x31), and one with its last byte cut off.
  Bytes trailing = good, wrongTag = good, truncated(good.begin(), good.end() - 1);
  trailing.push_back(0);
  wrongTag[0] = 0x31;
  // Empty input and a lone tag byte are refused too, by each of the three decoders.
  for (const Bytes& bad : {Bytes(), Bytes{0x30}, truncated, trailing, wrongTag}) {
    EXPECT_FALSE(gm::DecodeDer<ContentInfoSignedData>(bad)) << ToHex(bad);
    EXPECT_FALSE(gm::DecodeDer<ContentInfoEnvelopedData>(bad)) << ToHex(bad);
    EXPECT_FALSE(gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(bad)) << ToHex(bad);
  }
  // The plain item function stops after the value and leaves the rest to its caller.
  const unsigned char* p = trailing.data();
  ContentInfoSignedData* lenient = d2i_ContentInfoSignedData(nullptr, &p, static_cast<long>(trailing.size()));
  EXPECT_NE(lenient, nullptr);
  // p stops exactly at the end of the good value, leaving the extra byte unread.
  EXPECT_EQ(p, trailing.data() + good.size());
  ContentInfoSignedData_free(lenient);
  p = truncated.data();
  // Truncation, unlike trailing data, is refused by the plain function as well.
  EXPECT_EQ(d2i_ContentInfoSignedData(nullptr, &p, static_cast<long>(truncated.size())), nullptr);
}

TEST(Asn1, IdentifiersRoundTripThroughText) {
  for (std::string_view dotted : {gm::oid::kData, gm::oid::kSignedData, gm::oid::kEnvelopedData,
                                  gm::oid::kSignedAndEnvelopedData, gm::oid::kEncryptedData, gm::oid::kSm3,
                                  gm::oid::kSm2Sign, gm::oid::kSm2Encrypt, gm::oid::kSm4, gm::oid::kSm3WithSm2}) {
    const gm::ObjectPtr object = gm::ObjectFromText(dotted);
    ASSERT_TRUE(object) << dotted;
    EXPECT_EQ(gm::ObjectToText(object.get()), dotted);
  }
  // The test certificate is marked as SM2 by its signature algorithm.
  X509* cert = TestCertificate();
  EXPECT_EQ(gm::ObjectToText(X509_get0_tbs_sigalg(cert)->algorithm), gm::oid::kSm3WithSm2);
  X509_free(cert);
  // Numbers only, no names; and identifiers longer than any of ours come out whole.
  for (std::string_view bad : {"", "SM3", "sm3", "not an oid", "1.2.x"}) EXPECT_FALSE(gm::ObjectFromText(bad)) << bad;
  std::string longest = "1.2";
  while (longest.size() < 300) longest += ".123456789";
  EXPECT_EQ(gm::ObjectToText(gm::ObjectFromText(longest).get()), longest);
  // A null object converts to empty text rather than failing.
  EXPECT_EQ(gm::ObjectToText(nullptr), "");
}
