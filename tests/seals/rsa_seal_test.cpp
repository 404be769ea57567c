// Seal signatures of RSA signers: stamped by ours as `openssl smime -sign -noattr -md sha1` signs,
// and openssl's PKCS #7 signatures, with and without attributes, verified and parsed by ours.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text.h"
#include "seals/verify/rsa_seal.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/gm/asn1/gm_asn1.h"
#include "signing/gm/asn1/oids.h"
#include "tests/seals/seal_client_fixture.h"
#include "tests/seals/seal_conf.h"
#include "tests/signing/rsa/rsa_fixture.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sablin;
using rsatest::FromBase64;
using rsatest::Openssl;
using rsatest::Q;
using rsatest::ToBase64;

namespace {

// Gives RsaExports a certificate chooser that picks the signer by common name. SetUp installs it
// and TearDown removes it before the base teardown, so other tests never see it.
class RsaSeal : public rsatest::RsaExports {
 protected:
  void SetUp() override {
    RsaExports::SetUp();
    // The name is GBK because FieldText of a record's subject CN is compared with it byte for
    // byte.
    chooser.name = platform::Gbk("张三");
    certs::SetCertChooserForTest(&chooser);
  }
  void TearDown() override {
    certs::SetCertChooserForTest(nullptr);
    RsaExports::TearDown();
  }

  // `-binary` makes openssl print the raw digest bytes, for example 20 bytes for SHA-1, rather
  // than hex text.
  std::string Digest(const std::string& algorithm, const std::string& data) {
    Write("digest.in", data);
    auto r = Openssl("dgst -" + algorithm + " -binary " + Q(Path("digest.in")));
    EXPECT_EQ(r.exitCode, 0);
    return r.output;
  }
  // `openssl smime -sign -binary` of `data` by rsa-sign, DER, with further options.
  std::string Smime(const std::string& options, const std::string& data) {
    Write("smime.in", data);
    EXPECT_EQ(
        Openssl("smime -sign -binary -outform DER -signer " + Q(Pem("rsa-sign")) + " -inkey " + Q(Key("rsa-sign")) +
                " " + options + " -in " + Q(Path("smime.in")) + " -out " + Q(Path("smime.der")))
            .exitCode,
        0);
    return Read("smime.der");
  }

  sealtest::ChooserByName chooser;
};

const std::string kData = "the stamped document";

}  // namespace

TEST_F(RsaSeal, TheSignerStampsAsOpensslSigns) {
  State().selectedSeal = "kept";
  std::string out = "untouched";
  // With an RSA signer, initialising only records the signer's certificate: `out` and the selected
  // seal are left as they were.
  SealInitClient(out);
  // An RSA signer is chosen, and that is all.
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_EQ(certs::FieldText(State().sealSignerRecord.certificate), CertBase64("rsa-sign"));
  EXPECT_EQ(State().selectedSeal, "kept");

  SetAlgorithm("MD5RSA", "DES3CBC");  // seals sign with SHA-1 whatever is set
  const std::string hash = Digest("sha1", kData);
  SealSignSeal(ToBase64(hash).c_str(), nullptr, out);
  ASSERT_NE(out, "untouched") << GetErrorCode();
  // A byte-for-byte match with openssl works here because `-noattr` leaves out the signing time
  // and the RSA signature over the same hash comes out the same each time.
  EXPECT_EQ(FromBase64(out), Smime("-noattr -md sha1", kData));
  Write("stamp.der", FromBase64(out));
  Write("data", kData);
  // `-noverify` skips checking the certificate chain, so only the detached signature over the
  // document is checked.
  EXPECT_EQ(Openssl("smime -verify -binary -inform DER -noverify -in " + Q(Path("stamp.der")) + " -content " +
                    Q(Path("data")) + " -out /dev/null")
                .exitCode,
            0);

  EXPECT_EQ(SealVerifySealClient(ToBase64(hash).c_str(), nullptr, 1, out.c_str()), 0);
  // A hash of other data does not match the signature, so verification returns -1 with kVerify.
  EXPECT_EQ(SealVerifySealClient(ToBase64(Digest("sha1", "other")).c_str(), nullptr, 0, out.c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerify);

  // A hash that is no SHA-1 value.
  std::string again = "untouched";
  // An MD5 digest is 16 bytes, not the 20 of SHA-1, so signing refuses it and `out` stays as it
  // was.
  SealSignSeal(ToBase64(Digest("md5", kData)).c_str(), nullptr, again);
  EXPECT_EQ(again, "untouched");
  EXPECT_EQ(GetErrorCode(), err::kHashData);

  // Only the signer may remove it.
  State().lastErrorCode = -424242;
  EXPECT_EQ(SealDropSeal(out.c_str(), 1), 0);
  EXPECT_EQ(GetErrorCode(), -424242);
  chooser.name = platform::Gbk("李四");  // a USB key's certificate: no key here signs for it
  EXPECT_EQ(SealDropSeal(out.c_str(), 1), -1);
  EXPECT_EQ(GetErrorCode(), err::kSealNotOwner);
  // Data that is not a PKCS #7 structure fails with the numeric code below.
  EXPECT_EQ(SealDropSeal(ToBase64("garbage").c_str(), 1), -1);
  EXPECT_EQ(GetErrorCode(), 184550423);
}

TEST_F(RsaSeal, OpensslSignaturesWithAndWithoutAttributes) {
  const std::string sha1 = Digest("sha1", kData);
  const std::string caPem = Pem("rsa-ca").string();
  struct Case {
    const char* why;
    std::string options;
    std::string hash;
    int32_t code;
  } cases[] = {
      {"attributes and the hash", "-md sha1", sha1, 0},
      {"attributes and another hash", "-md sha1", Digest("sha1", "other"), err::kSealTampered},
      {"attributes and no hash", "-md sha1", "", err::kSealTampered},
      {"attributes and a longer hash", "-md sha1", sha1 + "x", err::kSealTampered},
      {"the signer before its CA", "-noattr -md sha1 -certfile " + Q(caPem), sha1, 0},
      {"MD5 declared", "-noattr -md md5", Digest("md5", kData), 0},
      {"SHA-256 declared", "-noattr -md sha256", Digest("sha256", kData), err::kAlgorithm},
      {"no certificate", "-noattr -md sha1 -nocerts", sha1, err::kSealSignerCert},
  };
  for (const Case& c : cases) {
    // The code is reset before each case, so an expected 0 proves that nothing was set, not that
    // an earlier value was left behind.
    State().lastErrorCode = 0;
    const std::string signature = ToBase64(Smime(c.options, kData));
    EXPECT_EQ(SealVerifySealClient(ToBase64(c.hash).c_str(), nullptr, 1, signature.c_str()), c.code == 0 ? 0 : -1)
        << c.why;
    EXPECT_EQ(GetErrorCode(), c.code) << c.why;
  }
  State().lastErrorCode = 0;
  EXPECT_EQ(SealVerifySealClient(ToBase64(sha1).c_str(), nullptr, 1, ToBase64("garbage").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kSealSignatureData);
}

TEST_F(RsaSeal, ItemsOfAPkcs7SealSignature) {
  // UTC makes the parsed time match the UTCTime text that openssl prints.
  const sealtest::ScopedTimeZone zone("UTC");
  const std::string der = Smime("-md sha1", kData);
  Write("signed.der", der);
  // The signer info's attributes as openssl finds them: [0] IMPLICIT, signed as SET OF.
  std::vector<sm2test::Asn1Item> items = sm2test::Asn1Parse(dir_.path() / "signed.der");
  std::string attributes, signingTime, encryptedDigest;
  for (const sm2test::Asn1Item& item : items) {
    // The [0] IMPLICIT tag at depth 5 is swapped for 0x31, the SET OF tag, because the signature
    // covers that encoding. The substring skips the one tag byte and keeps the length bytes and
    // the content.
    if (item.Is("cont [ 0 ]") && item.depth == 5)
      attributes = "\x31" + der.substr(item.offset + 1, item.header - 1 + item.length);
    // The UTCTIME text ends with a 13-character value of the form YYMMDDhhmmssZ, taken from after
    // the last colon.
    if (item.Is("UTCTIME")) signingTime = item.text.substr(item.text.rfind(':') + 1);
  }
  // The last item openssl lists is the signer info's encrypted digest.
  encryptedDigest = sm2test::ContentOf(dir_.path() / "signed.der", items.back());
  ASSERT_FALSE(attributes.empty());
  ASSERT_EQ(signingTime.size(), 13u);
  // The value is reshaped into "20YY-MM-DD hh:mm:ss", the form item 1 is expected to give.
  const std::string time = "20" + signingTime.substr(0, 2) + "-" + signingTime.substr(2, 2) + "-" +
                           signingTime.substr(4, 2) + " " + signingTime.substr(6, 2) + ":" + signingTime.substr(8, 2) +
                           ":" + signingTime.substr(10, 2);
  const std::string base64 = ToBase64(der);
  struct Case {
    int item;
    std::string expected;
  } cases[] = {
      {1, time},
      {3, CertBase64("rsa-sign")},
      {4, platform::Gbk("张三")},
      {5, ToBase64(rsatest::Reversed(encryptedDigest))},
      {6, ToBase64(Digest("sha1", attributes))},
      {7, ToBase64(attributes)},
      {2, "before"},
  };
  for (const Case& c : cases) {
    std::string out = "before";
    SealParser(base64.c_str(), c.item, 1, out);
    EXPECT_EQ(out, c.expected) << c.item;
  }
  // Without attributes: no time and no attributes; no message: nothing, and no code.
  const std::string plain = ToBase64(Smime("-noattr -md sha1", kData));
  State().lastErrorCode = 0;
  // Items 1, 6 and 7 need signed attributes, so a message without them, or one that does not
  // parse, leaves `out` unchanged and sets no error code.
  for (int item : {1, 6, 7}) {
    std::string out = "before";
    SealParser(plain.c_str(), item, 1, out);
    EXPECT_EQ(out, "before") << item;
    SealParser("garbage", item, 1, out);
    EXPECT_EQ(out, "before") << item;
  }
  EXPECT_EQ(GetErrorCode(), 0);
}

TEST_F(RsaSeal, SignerCertificateOfTheTwoKindsOfSignedData) {
  const std::string signedData = Smime("-noattr -md sha1", kData);
  // The same message as GM/T 0010 signed data: its content type and signature algorithm.
  auto asGmt = [&](std::string_view algorithm) {
    auto message = gm::DecodeDer<ContentInfoSignedData>(std::vector<uint8_t>(signedData.begin(), signedData.end()));
    EXPECT_TRUE(message);
    // The old type object is freed before its replacement, because `release` hands the new
    // object's ownership to the message.
    ASN1_OBJECT_free(message->type);
    message->type = gm::ObjectFromText(gm::oid::kSignedData).release();
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(message->sign->signer_info, 0);
    X509_ALGOR_set0(signer->digest_enc_alg, gm::ObjectFromText(algorithm).release(), V_ASN1_NULL, nullptr);
    auto der = gm::EncodeDer(*message);
    return std::string(der->begin(), der->end());
  };
  // crl2pkcs7 with only a certificate produces signed data that has no signer info.
  ASSERT_EQ(
      Openssl("crl2pkcs7 -nocrl -certfile " + Q(Pem("rsa-sign")) + " -outform DER -out " + Q(Path("nosigner.der")))
          .exitCode,
      0);
  struct Case {
    const char* why;
    std::string base64;
    std::string certificate;
    int32_t code;
  } cases[] = {
      {"PKCS #7", ToBase64(signedData), CertBase64("rsa-sign"), 0},
      {"GM/T 0010", ToBase64(asGmt(gm::oid::kSm2Sign)), CertBase64("rsa-sign"), 0},
      {"GM/T 0010 not signed with SM2", ToBase64(asGmt("1.2.840.113549.1.1.1")), "", 184550423},
      {"no signer", ToBase64(Read("nosigner.der")), "", 184549654},
      {"empty", "", "", 184550403},
      {"garbage", ToBase64("garbage"), "", 184550423},
  };
  for (const Case& c : cases) {
    // The code is seeded with -1, so a success case shows that the function really writes 0.
    int32_t code = -1;
    EXPECT_EQ(seals::GetRsaSealSignerCert(c.base64, code), c.certificate) << c.why;
    EXPECT_EQ(code, c.code) << c.why;
  }
}
