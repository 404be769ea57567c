// SM2Sign, SM2SignBase64, SM2SignEx and their verification exports on the software keys, each
// signature also checked by `openssl pkeyutl`, and OpenSSL's signatures checked by ours.
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include "platform/openssl_ptr.h"
#include "platform/text.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sablin;
using namespace sm2test;

namespace {

// Adds to Sm2Ops helpers for certificates and for SM2 signatures made by the openssl command line
// over data staged in data.bin.
class RawSignatures : public Sm2Ops {
 protected:
  std::string Cert(const std::string& name) const { return keys.Base64(name); }
  // OpenSSL's own SM2 signature over `data` with a fixture key.
  std::string OpensslSign(const std::string& name, const std::string& data) {
    auto r = Openssl("pkeyutl -sign -inkey " + Q(PrivateKeyPem(name)) + " -rawin -digest sm3 " +
                     "-pkeyopt distid:1234567812345678 -in " + Q(WriteData(data)));
    EXPECT_EQ(r.exitCode, 0);
    return ToBase64(r.output);
  }
  // Every call overwrites the same data.bin, so the path it returns holds only the latest data.
  std::filesystem::path WriteData(const std::string& data) {
    Write("data.bin", data);
    return dir / "data.bin";
  }
};

// A DER SM2Signature with the given INTEGER contents.
std::string SignatureDer(const std::string& r, const std::string& s) {
  // Each INTEGER gets a one-byte length and its contents as given, with no sign or minimality
  // fix-up, so a test can build negative or non-minimal values. A 33-byte R and a 32-byte S give
  // 35 + 34 = 69 body bytes and a 71-byte SEQUENCE. The one-byte length holds only while contents
  // stay below 128 bytes.
  auto integer = [](const std::string& v) { return std::string{0x02, static_cast<char>(v.size())} + v; };
  std::string body = integer(r) + integer(s);
  return std::string{0x30, static_cast<char>(body.size())} + body;
}

}  // namespace

// All eight inputs are signed on one open connection, each with the export its name selects. Every
// signature is then checked by openssl and by each verification export that can take its data.
TEST_F(RawSignatures, SignaturesOfTheKeyVerifyHereAndWithOpenssl) {
  ASSERT_TRUE(OpenSigning());
  const std::string chinese = platform::Gbk("中文签名：甲乙丙");
  struct Case {
    const char* what;
    std::string data;  // the bytes signed
    std::string signature;
  } cases[] = {
      {"text", "abc", ""},         {"Base64", "abc", ""},
      {"file to out", "abc", ""},  {"file to file", "abc", ""},
      {"empty text", "", ""},      {"empty Base64", "", ""},
      {"CP936 text", chinese, ""}, {"binary file", std::string("\0\1\2\xff\0", 5), ""},
  };
  for (Case& c : cases) {
    std::string what = c.what;
    std::string out = "untouched";
    // The substring picks the export. "text", "empty text" and "CP936 text" use SM2Sign. The two
    // Base64 cases use SM2SignBase64. The rest, including "binary file", go through SM2SignEx.
    if (what.find("text") != std::string::npos) {
      SM2Sign(c.data.c_str(), out);
    } else if (what.find("Base64") != std::string::npos) {
      SM2SignBase64(ToBase64(c.data).c_str(), out);
    } else {
      Write("in.bin", c.data);
      bool toFile = what == "file to file";
      // An empty output path makes SM2SignEx return the Base64 signature in `out`. A path makes it
      // write the signature to the file and leave `out` untouched.
      SM2SignEx(Path("in.bin").c_str(), toFile ? Path("sig.b64").c_str() : "", out);
      if (toFile) {
        EXPECT_EQ(out, "untouched");
        out = Read("sig.b64");  // the Base64 text alone
      }
    }
    EXPECT_NE(out, "untouched") << what << ": " << GetErrorCode();
    c.signature = out;
  }
  // Eight signatures were made under a single PIN dialog.
  EXPECT_EQ(dialogs, 1);
  SM2SignFinal();

  const std::string cert = Cert("A-sign");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A DER SM2 signature is at most 2 header bytes plus two INTEGERs of at most 2 + 33 bytes
    // each, so 72 bytes.
    EXPECT_EQ(FromBase64(c.signature).size() <= 72u, true);
    EXPECT_TRUE(OpensslVerifies(c.signature, c.data, keys.PublicKeyPem("A-sign"), dir.path()));
    EXPECT_EQ(SM2VerifySignBase64(c.signature.c_str(), ToBase64(c.data).c_str(), cert.c_str()), 0);
    Write("data.bin", c.data);
    EXPECT_EQ(SM2VerifySignEx(c.signature.c_str(), "", Path("data.bin").c_str(), cert.c_str()), 0);
    // The signature file is written with a trailing newline, which SM2VerifySignEx must accept.
    Write("sig.b64", c.signature + "\n");
    EXPECT_EQ(SM2VerifySignEx("", Path("sig.b64").c_str(), Path("data.bin").c_str(), cert.c_str()), 0);
    // SM2VerifySign takes its data as a C string, so data holding a NUL byte would be cut short.
    // Only the binary-file case is skipped.
    if (c.data.find('\0') == std::string::npos) {
      EXPECT_EQ(SM2VerifySign(c.signature.c_str(), c.data.c_str(), cert.c_str()), 0);
      // One extra byte of data must make the signature fail with kVerify.
      EXPECT_EQ(SM2VerifySign(c.signature.c_str(), (c.data + "x").c_str(), cert.c_str()), -1);
      EXPECT_EQ(GetErrorCode(), err::kVerify);
    }
  }
  EXPECT_EQ(CloseProblems(), "");
}

// Signatures made by openssl with B's key verify against B's certificate and fail against A's, for
// short, empty, CP936 and 5000-byte data.
TEST_F(RawSignatures, OpensslSignaturesVerifyHere) {
  const std::string cert = Cert("B-sign");
  for (std::string data : {std::string("abc"), std::string(), platform::Gbk("数字签名"), std::string(5000, 'z')}) {
    std::string signature = OpensslSign("B-sign", data);
    EXPECT_EQ(SM2VerifySign(signature.c_str(), data.c_str(), cert.c_str()), 0) << data.size();
    EXPECT_EQ(SM2VerifySign(signature.c_str(), data.c_str(), Cert("A-sign").c_str()), -1);
    EXPECT_EQ(GetErrorCode(), err::kVerify);
  }
  // A signature whose R has fewer than 32 significant bytes: DER drops the leading zero.
  platform::EvpPkeyPtr key;
  {
    FILE* f = std::fopen(PrivateKeyPem("B-sign").c_str(), "r");
    ASSERT_NE(f, nullptr);
    key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
  }
  std::string found;
  // Fresh signatures over the same 7 bytes are made until one has an R with a leading zero byte.
  // That happens about once in 256 signatures, so 5000 tries all but guarantee a find.
  for (int i = 0; i < 5000 && found.empty(); ++i) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, key.get(), nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    // 80 bytes is more than the 72-byte maximum of a DER SM2 signature.
    unsigned char sig[80];
    size_t length = sizeof sig;
    EVP_DigestSign(md, sig, &length, reinterpret_cast<const unsigned char*>("short r"), 7);
    EVP_MD_CTX_free(md);
    const unsigned char* p = sig;
    ECDSA_SIG* value = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    // BN_num_bytes counts only significant bytes, so a value under 32 means DER stored R in 32 or
    // fewer content bytes instead of 33.
    if (value && BN_num_bytes(ECDSA_SIG_get0_r(value)) < 32) found.assign(reinterpret_cast<char*>(sig), length);
    ECDSA_SIG_free(value);
  }
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(SM2VerifySign(ToBase64(found).c_str(), "short r", cert.c_str()), 0);
}

// Every case must fail in both the text and the Base64 export with the same code. Broken encodings
// give kBase64ToBinary or kDataFormat, while well-formed but wrong inputs give kVerify.
TEST_F(RawSignatures, WhatTheVerificationsRefuse) {
  const std::string cert = Cert("A-sign");
  ASSERT_TRUE(OpenSigning());
  std::string good;
  SM2Sign("abc", good);
  SM2SignFinal();
  std::string der = FromBase64(good);
  // Both fill values are 32 bytes. "\x01" + r32 is a positive 33-byte R, and "\x80" +
  // s32.substr(1) is 32 bytes whose top bit makes the DER INTEGER negative.
  std::string r32(32, '\x11'), s32(32, '\x22');

  const std::string rsaCert = RsaCertificateBase64(), compressedCert = CompressedKeyCertificateBase64("A-sign");
  struct Case {
    const char* what;
    std::string signature, data, certificate;
    int32_t error;
  } cases[] = {
      {"other data", good, "abd", cert, err::kVerify},
      {"another signer's certificate", good, "abc", Cert("B-sign"), err::kVerify},
      {"the encryption certificate of the same container", good, "abc", Cert("A-encrypt"), err::kVerify},
      {"an RSA certificate", good, "abc", rsaCert, err::kVerify},
      {"a compressed SM2 key", good, "abc", compressedCert, err::kVerify},
      {"a certificate that is not Base64", good, "abc", "%%%", err::kBase64ToBinary},
      {"a certificate that is not X.509", good, "abc", ToBase64("not a certificate"), err::kBase64ToBinary},
      {"a certificate with bytes after it", good, "abc", ToBase64(keys.Der("A-sign") + "x"), err::kBase64ToBinary},
      {"no certificate", good, "abc", "", err::kBase64ToBinary},
      {"a signature that is not Base64", "%%%", "abc", cert, err::kDataFormat},
      {"a signature that is not DER", ToBase64("not DER"), "abc", cert, err::kDataFormat},
      {"a truncated signature", ToBase64(der.substr(0, der.size() - 1)), "abc", cert, err::kDataFormat},
      {"a signature with bytes after it", ToBase64(der + std::string(1, '\0')), "abc", cert, err::kDataFormat},
      {"no signature", "", "abc", cert, err::kDataFormat},
      {"R of 33 bytes", ToBase64(SignatureDer("\x01" + r32, s32)), "abc", cert, err::kVerify},
      {"a negative S", ToBase64(SignatureDer(r32, "\x80" + s32.substr(1))), "abc", cert, err::kVerify},
      {"R of zero", ToBase64(SignatureDer(std::string(1, '\0'), s32)), "abc", cert, err::kVerify},
      {"R with a needless zero byte", ToBase64(SignatureDer(std::string(1, '\0') + "\x11", s32)), "abc", cert,
       err::kDataFormat},
      {"a bad certificate and a bad signature: the certificate first", "%%%", "abc", "%%%", err::kBase64ToBinary},
  };
  // The last case feeds a bad certificate and a bad signature together. Its kBase64ToBinary shows
  // that these exports decode the certificate before the signature.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SM2VerifySign(c.signature.c_str(), c.data.c_str(), c.certificate.c_str()), -1);
    EXPECT_EQ(GetErrorCode(), c.error);
    EXPECT_EQ(SM2VerifySignBase64(c.signature.c_str(), ToBase64(c.data).c_str(), c.certificate.c_str()), -1);
    EXPECT_EQ(GetErrorCode(), c.error);
  }
  // The file export reads the signature before the certificate.
  Write("data.bin", "abc");
  // With both inputs bad, SM2VerifySignEx reports kDataFormat for the signature, unlike
  // SM2VerifySign. With a good signature, the certificate's kBase64ToBinary shows through.
  EXPECT_EQ(SM2VerifySignEx("%%%", "", Path("data.bin").c_str(), "%%%"), -1);
  EXPECT_EQ(GetErrorCode(), err::kDataFormat);
  EXPECT_EQ(SM2VerifySignEx(good.c_str(), "", Path("data.bin").c_str(), "%%%"), -1);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  // Data that is not Base64 is refused, not taken for something else.
  EXPECT_EQ(SM2VerifySignBase64(good.c_str(), "YWJj!", cert.c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  // A null argument counts as an empty text.
  EXPECT_EQ(SM2VerifySign(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
}

// SM2VerifySignEx needs exactly one of a signature text and a signature path. Giving both or
// neither is refused with kParameter before the data path is opened, which is why those cases name
// a missing file and still see kParameter.
TEST_F(RawSignatures, TheFileVerificationTakesExactlyOneSignatureSource) {
  const std::string cert = Cert("A-sign");
  ASSERT_TRUE(OpenSigning());
  Write("data.bin", "file data");
  ::chmod(Path("data.bin").c_str(), 0400);  // inputs are only read
  std::string signature;
  // The data file is read-only, so signing must open it only for reading.
  SM2SignEx(Path("data.bin").c_str(), Path("sig.b64").c_str(), signature);
  ASSERT_TRUE(Exists("sig.b64")) << GetErrorCode();
  ::chmod(Path("sig.b64").c_str(), 0400);
  signature = Read("sig.b64");
  struct Case {
    const char* what;
    std::string signature, signaturePath, dataPath;
    int result;
    int32_t error;
  } cases[] = {
      {"text", signature, "", Path("data.bin"), 0, 0},
      {"file", "", Path("sig.b64"), Path("data.bin"), 0, 0},
      {"both, before any file is looked at", signature, Path("sig.b64"), Path("missing"), -1, err::kParameter},
      {"neither", "", "", Path("missing"), -1, err::kParameter},
      {"no data file", signature, "", Path("missing"), -1, err::kOpenFile},
      {"a folder as data file", signature, "", dir.path().string(), -1, err::kOpenFile},
      {"no signature file", "", Path("missing"), Path("data.bin"), -1, err::kOpenFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error code is zeroed before each call, so the code read afterwards, including 0 for the
    // two successful cases, comes from this call alone.
    State().lastErrorCode = 0;
    EXPECT_EQ(SM2VerifySignEx(c.signature.c_str(), c.signaturePath.c_str(), c.dataPath.c_str(), cert.c_str()),
              c.result);
    EXPECT_EQ(GetErrorCode(), c.error);
  }
}

TEST_F(RawSignatures, WhatTheSigningExportsRefuse) {
  std::string out = "untouched";
  // No connection open.
  SM2Sign("abc", out);
  EXPECT_EQ(GetErrorCode(), err::kConnectDevice);
  SM2SignBase64("YWJj", out);
  EXPECT_EQ(GetErrorCode(), err::kConnectDevice);
  Write("in.bin", "abc");
  SM2SignEx(Path("in.bin").c_str(), Path("out.b64").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kConnectDevice);

  ASSERT_TRUE(OpenSigning());
  // Data that is not Base64 is not signed as something else.
  SM2SignBase64("YWJjZ", out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  // Files: no input; an output beside which nothing can be written; the input as output.
  SM2SignEx(Path("missing").c_str(), "", out);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  SM2SignEx(Path("in.bin").c_str(), Path("no/such/folder/out.b64").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  // Naming the input as the output is refused with kParameter. The next two checks show in.bin
  // kept its bytes and no other file appeared.
  SM2SignEx(Path("in.bin").c_str(), Path("in.bin").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(Read("in.bin"), "abc");
  EXPECT_EQ(FileCount(), 1u);
  // The key refuses to sign, then is pulled out.
  keys.Force("SKF_ECCSignData 0x0A000001");
  SM2Sign("abc", out);
  EXPECT_EQ(GetErrorCode(), err::kSign);
  ASSERT_EQ(keys.Tool("unplug SoftKey-A"), 0);
  SM2Sign("abc", out);
  // Once the key is pulled out, both forms fail with kNoPublicKeyCert, and no out.b64 is written.
  EXPECT_EQ(GetErrorCode(), err::kNoPublicKeyCert);
  SM2SignEx(Path("in.bin").c_str(), Path("out.b64").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kNoPublicKeyCert);
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(Exists("out.b64"));
  SM2SignFinal();
  EXPECT_EQ(CloseProblems(), "");
}
