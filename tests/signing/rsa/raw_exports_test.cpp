// Sign, SignEx, SignHash and their verifications, against the openssl command line.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/rsa/raw_signature.h"
#include "signing/sablin.h"
#include "tests/signing/rsa/rsa_fixture.h"

using namespace rsatest;
namespace err = sablin::err;

namespace {

// Adds the two helpers the tests below share: signing a text with the "rsa-sign" fixture
// certificate, and digesting a text with openssl.
class RawExports : public RsaExports {
 protected:
  // Signs with whatever algorithm SetAlgorithm last chose. An empty result is reported together
  // with the error code but still returned.
  std::string SignText(const std::string& data) {
    CertInfoRecord record = RecordOf("rsa-sign");
    std::string out;
    Sign("", data.c_str(), &record, out);
    EXPECT_FALSE(out.empty()) << GetErrorCode();
    return out;
  }
  // The digest of `data` by the openssl command line, in Base64.
  std::string OpensslDigest(const char* name, const std::string& data) {
    // The text goes through a file because openssl dgst reads a path. With -binary the output is
    // the raw digest, which ToBase64 then encodes.
    Write("digest.in", data);
    auto r = Openssl(std::string("dgst -") + name + " -binary " + Q(Path("digest.in")));
    return ToBase64(r.output);
  }
};

}  // namespace

// RSASSA-PKCS1-v1_5 is deterministic: our value reversed is what `openssl dgst -sign` makes.
TEST_F(RawExports, ReversedValueEqualsOpensslDgstSign) {
  // The flag is the openssl digest each name is expected to map to. Names match by exact case, so
  // "Md5Rsa" and an unknown name are both expected to sign with SHA-1.
  struct Case {
    const char* algorithm;
    const char* flag;
  } cases[] = {{"SHA1RSA", "-sha1"}, {"MD5RSA", "-md5"}, {"Md5Rsa", "-sha1"}, {"anything", "-sha1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    SetAlgorithm(c.algorithm, "");
    // Sign returns the signature bytes in reverse order as Base64; decoding gives that raw
    // reversed value.
    std::string value = FromBase64(SignText("raw signature text"));
    Write("data", "raw signature text");
    ASSERT_EQ(Openssl(std::string("dgst ") + c.flag + " -sign " + Q(Key("rsa-sign")) + " -out " + Q(Path("s.be")) +
                      " " + Q(Path("data")))
                  .exitCode,
              0);
    // openssl writes the big-endian integer, so a single reversal must match it byte for byte. 256
    // bytes is the modulus length of a 2048-bit key.
    EXPECT_EQ(Reversed(value), Read("s.be"));
    EXPECT_EQ(value.size(), 256u);
    // ...and it verifies with openssl once reversed.
    Write("s.be", Reversed(value));
    // c.flag + 1 skips the dash, so "-sha1" becomes "sha1" for both dgst and the pkeyutl digest
    // option. pkeyutl -verify takes the precomputed digest, not the text.
    Write("digest", FromBase64(OpensslDigest(c.flag + 1, "raw signature text")));
    EXPECT_EQ(Openssl("pkeyutl -verify -certin -inkey " + Q(Pem("rsa-sign")) + " -in " + Q(Path("digest")) +
                      " -sigfile " + Q(Path("s.be")) + " -pkeyopt digest:" + (c.flag + 1))
                  .exitCode,
              0);
  }
}

// MD2 from RFC 1319's vector, signed by pkeyutl over its DigestInfo.
TEST_F(RawExports, Md2KnownAnswer) {
  SetAlgorithm("MD2RSA", "");
  std::string value = FromBase64(SignText("abc"));
  Write("info", std::string("\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x02\x05\x00\x04\x10"
                            "\xda\x85\x3b\x0d\x3f\x88\xd9\x9b\x30\x28\x3a\x69\xe6\xde\xd6\xbb",
                            34));
  // pkeyutl -sign pads and signs the 34 bytes as given. The values can therefore match only if
  // Sign builds the same DigestInfo from "abc".
  ASSERT_EQ(
      Openssl("pkeyutl -sign -inkey " + Q(Key("rsa-sign")) + " -in " + Q(Path("info")) + " -out " + Q(Path("s.be")))
          .exitCode,
      0);
  EXPECT_EQ(Reversed(value), Read("s.be"));
  EXPECT_EQ(VerifySign(ToBase64(value).c_str(), "abc", CertBase64("rsa-sign").c_str()), 0);
}

TEST_F(RawExports, SignHashMatchesSign) {
  // SignHash over the SHA-1 digest of the text must give the same Base64 as Sign over the text,
  // and both verification calls must accept that value.
  std::string value = SignText("hashed text");
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string out;
  SignHash("", OpensslDigest("sha1", "hashed text").c_str(), &record, out);
  EXPECT_EQ(out, value);
  EXPECT_EQ(VerifySignHash(value.c_str(), OpensslDigest("sha1", "hashed text").c_str(), CertBase64("rsa-sign").c_str()),
            0);
  EXPECT_EQ(VerifySign(value.c_str(), "hashed text", CertBase64("rsa-sign").c_str()), 0);
}

TEST_F(RawExports, SerialFilterChoosesTheSigner) {
  // With an empty record and a serial filter, Sign must find the certificate in the store by that
  // serial and fill the record without asking the chooser. The lowercase filter comes back
  // uppercase.
  CertInfoRecord record{};
  std::string out;
  Sign("0a0201", "abc", &record, out);
  ASSERT_FALSE(out.empty()) << GetErrorCode();
  EXPECT_EQ(chooser_.calls, 0);
  EXPECT_EQ(sablin::certs::FieldText(record.serialNumber), "0A0201");
  // Equal to the rsa-sign value, so the filter found the same key pair.
  EXPECT_EQ(out, SignText("abc"));
}

TEST_F(RawExports, VerificationTable) {
  std::string value = SignText("text");
  SetAlgorithm("MD5RSA", "");
  std::string md5Value = SignText("text");
  // SHA1RSA is restored, so every case below, including the MD5 value, is verified under SHA-1.
  SetAlgorithm("SHA1RSA", "");
  std::string raw = FromBase64(value);
  std::string flipped = raw;
  // Flips the low bit of the first byte, which is the least significant byte of the reversed
  // value.
  flipped[0] ^= 1;
  std::string cert = CertBase64("rsa-sign");
  struct Case {
    const char* what;
    std::string signature, certificate;
    int32_t code;
  } cases[] = {
      {"own value", value, cert, 0},
      {"big-endian form", ToBase64(Reversed(raw)), cert, err::kVerify},
      {"MD5 value under SHA1RSA", md5Value, cert, err::kVerify},
      {"one bit changed", ToBase64(flipped), cert, err::kVerify},
      {"one byte short", ToBase64(raw.substr(1)), cert, err::kVerify},
      {"one byte long", ToBase64(raw + std::string(1, '\0')), cert, err::kVerify},
      {"not Base64", "@@@", cert, err::kVerify},
      {"other certificate", value, CertBase64("rsa-enc"), err::kVerify},
      {"not a certificate", value, ToBase64("junk"), err::kBase64ToBinary},
      {"empty certificate", value, "", err::kBase64ToBinary},
      {"SM2 certificate", value, CertBase64("sm2-sign"), err::kNoPublicKeyCert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // VerifySign returns only 0 or -1, and the reason is read back with GetErrorCode. A malformed
    // signature fails as kVerify, while a bad certificate has its own code. A trailing zero byte
    // leaves the integer unchanged but is still rejected, so the length must match the key
    // exactly.
    EXPECT_EQ(VerifySign(c.signature.c_str(), "text", c.certificate.c_str()), c.code == 0 ? 0 : -1);
    if (c.code != 0) {
      EXPECT_EQ(GetErrorCode(), c.code);
    }
  }
}

// A digest value must have exactly the algorithm's length.
TEST_F(RawExports, HashLengths) {
  CertInfoRecord record = RecordOf("rsa-sign");
  // A valid SHA-1 value: the failing cases below show that VerifySignHash checks the digest length
  // before it looks at the signature.
  std::string value = SignText("x");
  struct Case {
    const char* algorithm;
    size_t length;
    bool accepted;
  } cases[] = {{"SHA1RSA", 19, false}, {"SHA1RSA", 20, true}, {"SHA1RSA", 21, false}, {"SHA1RSA", 0, false},
               {"MD5RSA", 16, true},   {"MD5RSA", 20, false}, {"MD2RSA", 16, true},   {"MD2RSA", 15, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " " + std::to_string(c.length));
    SetAlgorithm(c.algorithm, "");
    // The 0x5a fill is arbitrary; only the length matters. SHA1RSA takes 20 bytes, MD5RSA and
    // MD2RSA take 16.
    std::string hash = ToBase64(std::string(c.length, '\x5a'));
    std::string out = "untouched";
    // A rejected length must leave out as it was and set kHashData.
    SignHash("", hash.c_str(), &record, out);
    if (c.accepted) {
      EXPECT_NE(out, "untouched");
      EXPECT_EQ(VerifySignHash(out.c_str(), hash.c_str(), CertBase64("rsa-sign").c_str()), 0);
    } else {
      EXPECT_EQ(out, "untouched");
      EXPECT_EQ(GetErrorCode(), err::kHashData);
      EXPECT_EQ(VerifySignHash(value.c_str(), hash.c_str(), CertBase64("rsa-sign").c_str()), -1);
      EXPECT_EQ(GetErrorCode(), err::kHashData);
    }
  }
  SetAlgorithm("SHA1RSA", "");
  std::string out = "untouched";
  // A digest that is not Base64 is also reported as kHashData.
  SignHash("", "@@@", &record, out);
  EXPECT_EQ(GetErrorCode(), err::kHashData);
}

TEST_F(RawExports, SignerErrors) {
  struct Case {
    const char* what;
    CertInfoRecord record;
    int32_t code;
  } cases[] = {
      {"empty record", CertInfoRecord{}, err::kCertNotFound},
      {"not in MY", RecordOf("rsa-bmp"), err::kCertNotFound},
      {"key on a USB key", RecordOf("rsa-nousage"), err::kNoPrivateKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied because c is const and the signing calls fill the record they are given.
    CertInfoRecord record = c.record;
    std::string out = "untouched";
    Sign("", "abc", &record, out);
    EXPECT_EQ(GetErrorCode(), c.code);
    SignHash("", ToBase64(std::string(20, 'h')).c_str(), &record, out);
    EXPECT_EQ(GetErrorCode(), c.code);
    // The data path does not exist, yet the signer's error is expected, so SignEx resolves the
    // certificate before it opens the file.
    SignEx("", Path("missing").c_str(), &record, "", out);
    EXPECT_EQ(GetErrorCode(), c.code) << "the signer before the file";
    EXPECT_EQ(out, "untouched");
  }
}

TEST_F(RawExports, ExFiles) {
  // Ten bytes with a NUL inside, so the file must be read by its size, not as a C string.
  Write("data", std::string("file\0bytes", 10));
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string out = "untouched";
  // With an output path, SignEx writes the Base64 value to that file and leaves out alone. With an
  // empty path, as further down, it returns the same text in out.
  SignEx("", Path("data").c_str(), &record, Path("sig").c_str(), out);
  EXPECT_EQ(out, "untouched");
  std::string value = Read("sig");
  ASSERT_FALSE(value.empty());
  std::string cert = CertBase64("rsa-sign");
  // The signature is given either inline or as a file path; each form is accepted alone.
  EXPECT_EQ(VerifySignEx(value.c_str(), "", Path("data").c_str(), cert.c_str()), 0);
  EXPECT_EQ(VerifySignEx("", Path("sig").c_str(), Path("data").c_str(), cert.c_str()), 0);
  SignEx("", Path("data").c_str(), &record, "", out);
  EXPECT_EQ(out, value);

  // Exactly one signature source, before the certificate is looked at.
  EXPECT_EQ(VerifySignEx(value.c_str(), Path("sig").c_str(), Path("data").c_str(), "junk"), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(VerifySignEx("", "", Path("data").c_str(), "junk"), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  // The certificate before the files.
  EXPECT_EQ(VerifySignEx(value.c_str(), "", Path("missing").c_str(), "junk"), -1);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  EXPECT_EQ(VerifySignEx(value.c_str(), "", Path("missing").c_str(), cert.c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EXPECT_EQ(VerifySignEx("", Path("missing").c_str(), Path("data").c_str(), cert.c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);

  // Writing the signature over the data file is refused with kParameter. A path inside a missing
  // folder fails with kOpenFile.
  SignEx("", Path("data").c_str(), &record, Path("data").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  SignEx("", Path("data").c_str(), &record, Path("no/sig").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  // Neither failure touched the data, and only data and sig remain in the folder.
  EXPECT_EQ(Read("data"), std::string("file\0bytes", 10));
  EXPECT_EQ(FileCount(), 2u);
}

// The seals sign SHA-1 values whatever SignAlgorithm names.
TEST_F(RawExports, InternalCallersChooseTheDigest) {
  SetAlgorithm("MD5RSA", "");
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string hash = OpensslDigest("sha1", "sealed");
  std::string value;
  // SignHashWith takes the digest from its argument, not from SetAlgorithm, so the MD5RSA setting
  // has no effect here.
  ASSERT_EQ(sablin::rsa::SignHashWith(sablin::rsa::DigestAlgorithm::Sha1, "", hash, &record, value), 0);
  SetAlgorithm("SHA1RSA", "");
  EXPECT_EQ(value, SignText("sealed"));
  SetAlgorithm("MD5RSA", "");
  EXPECT_EQ(sablin::rsa::VerifyHashWith(sablin::rsa::DigestAlgorithm::Sha1, value, hash, CertBase64("rsa-sign")), 0);
  // The public call still follows SetAlgorithm: under MD5RSA a 20-byte digest fails the length
  // check.
  EXPECT_EQ(VerifySignHash(value.c_str(), hash.c_str(), CertBase64("rsa-sign").c_str()), -1) << "20 bytes under MD5";
}
