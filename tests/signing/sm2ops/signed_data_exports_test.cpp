// SM2DetachSign, SM2AttachSign and their file forms on the software key; the messages taken apart
// with `openssl asn1parse` and their signatures checked with `openssl pkeyutl`; the verifications'
// checks, the signer record and the attached content.
#include <sys/stat.h>

#include "platform/text.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/gm/asn1/gm_asn1.h"
#include "signing/gm/asn1/oids.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sablin;
using namespace sm2test;

namespace {

// Make signs with A's key, opening a connection only if the shared state has none. Edit decodes a
// Base64 message into the ContentInfoSignedData structure, lets a lambda change it, and encodes it
// back into Base64.
class Sm2SignedData : public Sm2Ops {
 protected:
  // A message made on A's key; the record holds A's signing certificate.
  std::string Make(bool attached, const std::string& data) {
    // Reusing an open connection lets several Make calls in one test share a single login.
    if (!State().skfSession.connection) {
      EXPECT_TRUE(OpenSigning());
    }
    CertInfoRecord record = Record("A-sign");
    std::string out;
    if (attached) SM2AttachSign(data.c_str(), &record, out);
    else SM2DetachSign(data.c_str(), &record, out);
    // An empty result means the signing export failed. The error code is printed with the failure.
    EXPECT_FALSE(out.empty()) << GetErrorCode();
    return out;
  }
  // Takes a message apart, changes it and puts it together again.
  std::string Edit(const std::string& base64, const std::function<void(ContentInfoSignedData&)>& edit) {
    std::string der = FromBase64(base64);
    auto message =
        gm::DecodeDer<ContentInfoSignedData>(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    EXPECT_TRUE(message);
    edit(*message);
    auto encoded = gm::EncodeDer(*message);
    EXPECT_TRUE(encoded);
    return ToBase64(std::string(encoded->begin(), encoded->end()));
  }
};

// Callers use this only on messages that hold at least one signer.
PKCS7_SIGNER_INFO* FirstSigner(ContentInfoSignedData& m) { return sk_PKCS7_SIGNER_INFO_value(m.sign->signer_info, 0); }

void SetObject(ASN1_OBJECT*& field, std::string_view dotted) {
  // The old object is freed before the new one is stored. The released object is then owned by the
  // message and freed with it.
  ASN1_OBJECT_free(field);
  field = gm::ObjectFromText(dotted).release();
}

}  // namespace

// Six messages are made: detached and attached, from text, from a file and to a file. Each
// verifies with the export of its own kind and is refused by the other kind with kDataFormat.
TEST_F(Sm2SignedData, MessagesOfEveryKindVerifyWithTheirOwnExportOnly) {
  ASSERT_TRUE(OpenSigning());
  const std::string cert = keys.Base64("A-sign");
  Write("in.txt", "file content");
  struct Case {
    const char* what;
    bool attached;
    std::string message;
  } cases[] = {{"detached text", false, ""}, {"detached file", false, ""}, {"detached file to file", false, ""},
               {"attached text", true, ""},  {"attached file", true, ""},  {"attached file to file", true, ""}};
  for (Case& c : cases) {
    std::string what = c.what;
    CertInfoRecord record = Record("A-sign");
    std::string out;
    bool file = what.find("file") != std::string::npos, toFile = what.find("to file") != std::string::npos;
    std::string outPath = toFile ? Path("msg.b64") : "";
    if (!file && !c.attached) SM2DetachSign("file content", &record, out);
    if (!file && c.attached) SM2AttachSign("file content", &record, out);
    if (file && !c.attached) SM2DetachSignEx(Path("in.txt").c_str(), &record, outPath.c_str(), out);
    if (file && c.attached) SM2AttachSignEx(Path("in.txt").c_str(), &record, outPath.c_str(), out);
    c.message = toFile ? Read("msg.b64") : out;
    EXPECT_EQ(out.empty(), toFile) << what;
    EXPECT_FALSE(c.message.empty()) << what << " " << GetErrorCode();
  }
  SM2SignFinal();
  // Once a content path is set, the attached file verification writes the recovered content to
  // content.out.
  SetAttachedSignSourceFilePath(Path("content.out").c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertInfoRecord signer{};
    Write("msg.b64", c.message);
    if (c.attached) {
      EXPECT_EQ(SM2VerifyAttachedSign(c.message.c_str(), &signer), 0);
      std::string source;
      GetAttachedSignSource(source);
      EXPECT_EQ(source, "file content");
      std::filesystem::remove(dir / "content.out");
      EXPECT_EQ(SM2VerifyAttachedSignEx(Path("msg.b64").c_str(), &signer), 0);
      EXPECT_EQ(Read("content.out"), "file content");
      EXPECT_EQ(SM2VerifyDetachedSign(c.message.c_str(), "file content", &signer), -1);
      EXPECT_EQ(GetErrorCode(), err::kDataFormat);
    } else {
      EXPECT_EQ(SM2VerifyDetachedSign(c.message.c_str(), "file content", &signer), 0);
      EXPECT_EQ(SM2VerifyDetachedSignEx(c.message.c_str(), "", Path("in.txt").c_str(), &signer), 0);
      EXPECT_EQ(SM2VerifyDetachedSignEx("", Path("msg.b64").c_str(), Path("in.txt").c_str(), &signer), 0);
      // Changing one letter of the data gives kVerify, not a format error, so the message itself
      // still parses.
      EXPECT_EQ(SM2VerifyDetachedSign(c.message.c_str(), "file contenT", &signer), -1);
      EXPECT_EQ(GetErrorCode(), err::kVerify);
      EXPECT_EQ(SM2VerifyAttachedSign(c.message.c_str(), &signer), -1);
      EXPECT_EQ(GetErrorCode(), err::kDataFormat);
    }
    // Each successful verification fills the signer record with A's signing certificate.
    EXPECT_EQ(certs::FieldText(signer.certificate), cert);
  }
  EXPECT_EQ(CloseProblems(), "");
}

// For both kinds of message, openssl's parse must show the expected content types and algorithms.
// The signer's encrypted digest, extracted as a bare DER signature, must verify with openssl over
// the original data.
TEST_F(Sm2SignedData, OpensslTakesTheMessagesApartAndVerifiesTheirSignatures) {
  const std::string data = platform::Gbk("签名的内容 abc");
  for (bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attached" : "detached");
    Write("sd.der", FromBase64(Make(attached, data)));
    std::vector<Asn1Item> items = Asn1Parse(dir / "sd.der");
    std::vector<std::string> objects = Asn1Objects(items);
    // By PKCS#7 order, the first three objects are the outer content type, the SignedData digest
    // algorithm and the inner content type. The last two are the signer's digest algorithm and
    // signature algorithm.
    ASSERT_GE(objects.size(), 5u);
    EXPECT_EQ(objects[0], "1.2.156.10197.6.1.4.2.2");
    EXPECT_EQ(objects[1], "sm3");  // openssl names 1.2.156.10197.1.401
    EXPECT_EQ(objects[2], "1.2.156.10197.6.1.4.2.1");
    EXPECT_EQ(objects[objects.size() - 2], "sm3");
    EXPECT_EQ(objects.back(), "1.2.156.10197.1.301.1");
    // The last OCTET STRING is the signer's encrypted digest: a DER SM2Signature in clear.
    const Asn1Item* digest = nullptr;
    const Asn1Item* content = nullptr;
    for (const Asn1Item& item : items) {
      if (!item.Is("OCTET STRING")) continue;
      if (item.depth == 5 && !content) content = &item;  // data [0] inside the content info
      // Every OCTET STRING overwrites `digest`, so after the loop it points at the last one in the
      // message.
      digest = &item;
    }
    ASSERT_NE(digest, nullptr);
    // `-strparse` at the OCTET STRING's offset writes that string's contents, the DER signature,
    // to sig.der.
    ASSERT_EQ(Openssl("asn1parse -inform DER -in " + Q(dir / "sd.der") + " -strparse " +
                      std::to_string(digest->offset) + " -noout -out " + Q(dir / "sig.der"))
                  .exitCode,
              0);
    // The signature verifies over the content itself, so the signer signs the data directly.
    EXPECT_TRUE(OpensslVerifies(ToBase64(Read("sig.der")), data, keys.PublicKeyPem("A-sign"), dir.path()));
    if (attached) {
      ASSERT_NE(content, nullptr);
      EXPECT_EQ(ContentOf(dir / "sd.der", *content), data);
    }
  }
}

// Every altered or misplaced message must fail in both the text and the file export with the
// listed code. Structural damage gives kDataFormat, while a valid structure with a wrong signature
// or content gives kVerify. After each case the signer record, content.out and the saved attached
// content must be untouched.
TEST_F(Sm2SignedData, TheChecksOfTheVerifications) {
  // Both messages are made once, and every edited case starts from one of them.
  const std::string detached = Make(false, "abc"), attached = Make(true, "abc");
  auto removeCerts = [](ContentInfoSignedData& m) {
    sk_X509_pop_free(m.sign->cert, X509_free);
    m.sign->cert = nullptr;
  };
  struct Case {
    const char* what;
    std::string message;
    bool attached;
    int32_t error;
  } cases[] = {
      {"not Base64", "%%%", false, err::kDataFormat},
      {"not DER", ToBase64("not DER"), false, err::kDataFormat},
      {"truncated", ToBase64(FromBase64(detached).substr(0, 100)), false, err::kDataFormat},
      {"trailed", ToBase64(FromBase64(detached) + std::string(2, '\0')), false, err::kDataFormat},
      {"empty", "", false, err::kDataFormat},
      {"data type", Edit(detached, [](auto& m) { SetObject(m.type, gm::oid::kData); }), false, err::kDataFormat},
      {"enveloped type", Edit(detached, [](auto& m) { SetObject(m.type, gm::oid::kEnvelopedData); }), false,
       err::kDataFormat},
      {"no signed part",
       Edit(detached,
            [](auto& m) {
              ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(m.sign), gm::Asn1Item<::SignedData>::Get());
              m.sign = nullptr;
            }),
       false, err::kDataFormat},
      {"no signer",
       Edit(detached,
            [](auto& m) {
              sk_PKCS7_SIGNER_INFO_pop_free(m.sign->signer_info, PKCS7_SIGNER_INFO_free);
              m.sign->signer_info = sk_PKCS7_SIGNER_INFO_new_null();
            }),
       false, err::kDataFormat},
      {"SM3 with SM2 as the signature algorithm",
       Edit(detached, [](auto& m) { SetObject(FirstSigner(m)->digest_enc_alg->algorithm, gm::oid::kSm3WithSm2); }),
       false, err::kDataFormat},
      {"another serial number",
       Edit(detached, [](auto& m) { ASN1_INTEGER_set(FirstSigner(m)->issuer_and_serial->serial, 7); }), false,
       err::kDataFormat},
      {"no certificates", Edit(detached, removeCerts), false, err::kDataFormat},
      {"attached to the detached verification", attached, false, err::kDataFormat},
      {"detached to the attached verification", detached, true, err::kDataFormat},
      {"another signature",
       Edit(detached,
            [this](auto& m) {
              std::string other = FromBase64(Make(false, "abd"));
              auto parsed = gm::DecodeDer<ContentInfoSignedData>(
                  std::span(reinterpret_cast<const uint8_t*>(other.data()), other.size()));
              ASN1_STRING_set(FirstSigner(m)->enc_digest, ASN1_STRING_get0_data(FirstSigner(*parsed)->enc_digest),
                              ASN1_STRING_length(FirstSigner(*parsed)->enc_digest));
            }),
       false, err::kVerify},
      {"a tampered attached content",
       Edit(attached,
            [](auto& m) {
              ASN1_OCTET_STRING_set(m.sign->contents->data, reinterpret_cast<const unsigned char*>("abd"), 3);
            }),
       true, err::kVerify},
  };
  SetAttachedSignSourceFilePath(Path("content.out").c_str());
  State().attachedSignSource = "earlier";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertInfoRecord signer = Record("B-sign");
    const CertInfoRecord before = signer;
    Write("msg.b64", c.message);
    if (c.attached) {
      EXPECT_EQ(SM2VerifyAttachedSign(c.message.c_str(), &signer), -1);
      EXPECT_EQ(GetErrorCode(), c.error);
      EXPECT_EQ(SM2VerifyAttachedSignEx(Path("msg.b64").c_str(), &signer), -1);
    } else {
      EXPECT_EQ(SM2VerifyDetachedSign(c.message.c_str(), "abc", &signer), -1);
      EXPECT_EQ(GetErrorCode(), c.error);
      // The message file also serves as the data file. Each case already fails on the message or
      // its signature, so the code matches the text form.
      EXPECT_EQ(SM2VerifyDetachedSignEx("", Path("msg.b64").c_str(), Path("msg.b64").c_str(), &signer), -1);
    }
    EXPECT_EQ(GetErrorCode(), c.error);
    EXPECT_EQ(std::memcmp(&signer, &before, sizeof signer), 0);  // a failed verification changes no field
    EXPECT_FALSE(Exists("content.out"));
    EXPECT_EQ(State().attachedSignSource, "earlier");
  }
}

// A successful detached verification overwrites every field of the record with A's signing data
// except cspName, which keeps the caller's text. A null record is refused with kParameter.
TEST_F(Sm2SignedData, TheSignerRecordIsRefilledButForItsProvider) {
  const std::string message = Make(false, "abc");
  CertInfoRecord signer = Record("B-encrypt");
  certs::SetFieldText(signer.cspName, "Kept CSP");
  ASSERT_EQ(SM2VerifyDetachedSign(message.c_str(), "abc", &signer), 0);
  CertInfoRecord expected = Record("A-sign");
  // The field is cleared before being set, so bytes left after the text match the verified record
  // under memcmp.
  std::memset(expected.cspName, 0, sizeof expected.cspName);
  certs::SetFieldText(expected.cspName, "Kept CSP");
  EXPECT_EQ(std::memcmp(&signer, &expected, sizeof signer), 0);
  EXPECT_EQ(certs::FieldText(signer.cspName), "Kept CSP");
  EXPECT_EQ(SM2VerifyDetachedSign(message.c_str(), "abc", nullptr), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
}

// openssl builds an SM2 CA named with a UTF8String, then signs A's key into a certificate with
// serial 0x80112233. A message signed with that certificate must carry its issuer and serial
// exactly as encoded.
TEST_F(Sm2SignedData, AChineseIssuerAndATopBitSerialAreCopiedAsTheyStand) {
  // A certificate for A's signing key from a CA named in UTF8String Chinese, serial 0x80112233.
  auto run = [this](const std::string& args) { ASSERT_EQ(Openssl(args).exitCode, 0) << args; };
  std::string id = " -sm3 -sigopt distid:1234567812345678";
  run("genpkey -algorithm SM2 -out " + Q(dir / "ca.key"));
  run("req -x509 -new -key " + Q(dir / "ca.key") + id + " -subj /CN=测试/O=Test -utf8 -days 30 -out " +
      Q(dir / "ca.pem"));
  run("req -new -key " + Q(PrivateKeyPem("A-sign")) + id + " -subj /CN=A -out " + Q(dir / "a.csr"));
  // `-vfyopt distid` checks the CSR's signature under the same SM2 identity that `-sigopt` used to
  // make it.
  run("x509 -req -in " + Q(dir / "a.csr") + " -vfyopt distid:1234567812345678 -CA " + Q(dir / "ca.pem") + " -CAkey " +
      Q(dir / "ca.key") + " -set_serial 0x80112233" + id + " -days 30 -outform DER -out " + Q(dir / "a.der"));
  ASSERT_TRUE(OpenSigning());
  CertInfoRecord record = Record("A-sign");
  // The whole field is cleared first, so nothing of the earlier certificate text is left after the
  // new Base64.
  std::memset(record.certificate, 0, sizeof record.certificate);
  certs::SetFieldText(record.certificate, ToBase64(Read("a.der")));
  std::string message;
  SM2DetachSign("abc", &record, message);
  ASSERT_FALSE(message.empty()) << GetErrorCode();
  CertInfoRecord signer{};
  EXPECT_EQ(SM2VerifyDetachedSign(message.c_str(), "abc", &signer), 0);
  // The top bit of 0x80 forces a leading zero byte in the INTEGER. The serial text shows all five
  // content bytes, that zero included.
  EXPECT_EQ(certs::FieldText(signer.serialNumber), "0080112233");

  // The SignerInfo holds the certificate's issuer DER and serial INTEGER byte for byte.
  Write("sd.der", FromBase64(message));
  std::string der = Read("sd.der"), cert = Read("a.der");
  // The fields of tbsCertificate, depth 2: [version,] serial, signature algorithm, issuer.
  std::vector<const Asn1Item*> fields;
  std::vector<Asn1Item> items = Asn1Parse(dir / "a.der");
  for (const Asn1Item& item : items) {
    // Collecting starts at the first depth-2 INTEGER, the serial, so an explicit version before it
    // is skipped. fields[0] is then the serial and fields[2] is the issuer.
    if (item.depth == 2 && (!fields.empty() || item.Is("INTEGER"))) fields.push_back(&item);
  }
  ASSERT_GE(fields.size(), 3u);
  // offset + header + length spans the whole element, tag and length included. Here that is 02 05
  // followed by the five content bytes.
  std::string serial = cert.substr(fields[0]->offset, fields[0]->header + fields[0]->length);
  EXPECT_EQ(serial, std::string("\x02\x05\x00\x80\x11\x22\x33", 7));
  const Asn1Item* issuer = fields[2];
  std::string issuerDer = cert.substr(issuer->offset, issuer->header + issuer->length);
  EXPECT_NE(issuerDer.find("\xe6\xb5\x8b\xe8\xaf\x95"), std::string::npos);  // 测试 in UTF-8
  // In IssuerAndSerialNumber the issuer is immediately followed by the serial, so the two
  // certificate elements must appear together in the message.
  EXPECT_NE(der.find(issuerDer + serial), std::string::npos);
}

TEST_F(Sm2SignedData, WhatTheSigningExportsRefuse) {
  std::string out = "untouched";
  CertInfoRecord record = Record("A-sign");
  SM2DetachSign("abc", &record, out);
  EXPECT_EQ(GetErrorCode(), err::kConnectDevice);
  ASSERT_TRUE(OpenSigning());
  CertInfoRecord empty{};
  SM2AttachSign("abc", &empty, out);
  // A record with an empty certificate gives kCertNotFound, while a certificate that does not
  // decode as X.509 gives kBase64ToBinary.
  EXPECT_EQ(GetErrorCode(), err::kCertNotFound);
  CertInfoRecord junk{};
  certs::SetFieldText(junk.certificate, ToBase64("not a certificate"));
  SM2DetachSign("abc", &junk, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  SM2DetachSign("abc", nullptr, out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  Write("in.txt", "abc");
  SM2AttachSignEx(Path("missing").c_str(), &record, "", out);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  SM2DetachSignEx(Path("in.txt").c_str(), &record, Path("no/folder/out").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  SM2AttachSignEx(Path("in.txt").c_str(), &record, Path("in.txt").c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(FileCount(), 1u);
  EXPECT_EQ(Read("in.txt"), "abc");
}

// Content holding NUL and 0xff bytes is signed from a read-only file into msg.b64, then verified
// with and without a content path, and with one that cannot be written.
TEST_F(Sm2SignedData, AttachedContentWithNulBytesGoesWholeToTheContentFile) {
  const std::string content("a\0b\0\xff", 5);
  Write("in.bin", content);
  ::chmod(Path("in.bin").c_str(), 0400);
  ASSERT_TRUE(OpenSigning());
  CertInfoRecord record = Record("A-sign");
  std::string unused;
  SM2AttachSignEx(Path("in.bin").c_str(), &record, Path("msg.b64").c_str(), unused);
  std::string message = Read("msg.b64");
  ASSERT_FALSE(message.empty()) << GetErrorCode();
  CertInfoRecord signer{};
  // The file form reproduces every byte; with no content path it only verifies.
  SetAttachedSignSourceFilePath(Path("content.out").c_str());
  EXPECT_EQ(SM2VerifyAttachedSignEx(Path("msg.b64").c_str(), &signer), 0);
  EXPECT_EQ(Read("content.out"), content);
  SetAttachedSignSourceFilePath("");
  // With an empty content path the file verification still succeeds, without writing content
  // anywhere.
  EXPECT_EQ(SM2VerifyAttachedSignEx(Path("msg.b64").c_str(), &signer), 0);
  // A content path that cannot be written is a failure, and the record stays as it was.
  SetAttachedSignSourceFilePath(Path("no/folder/content.out").c_str());
  CertInfoRecord untouched{};
  EXPECT_EQ(SM2VerifyAttachedSignEx(Path("msg.b64").c_str(), &untouched), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EXPECT_EQ(certs::FieldText(untouched.certificate), "");
  // The text form takes the content up to its first NUL, over which the signature fails.
  State().attachedSignSource = "earlier";
  // The text form takes only the content up to its first NUL, so the signature fails with kVerify.
  // The saved content from earlier is left as it was.
  EXPECT_EQ(SM2VerifyAttachedSign(message.c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerify);
  EXPECT_EQ(State().attachedSignSource, "earlier");
}

// SM2VerifyDetachedSignEx takes exactly one of a message text and a message path. Both or neither
// gives kParameter, and a missing message or data file gives kOpenFile.
TEST_F(Sm2SignedData, TheFileVerificationTakesExactlyOneMessageSource) {
  const std::string message = Make(false, "abc");
  Write("msg.b64", message);
  Write("data.txt", "abc");
  CertInfoRecord signer{};
  EXPECT_EQ(SM2VerifyDetachedSignEx(message.c_str(), Path("msg.b64").c_str(), Path("data.txt").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(SM2VerifyDetachedSignEx("", "", Path("data.txt").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(SM2VerifyDetachedSignEx("", Path("missing").c_str(), Path("data.txt").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EXPECT_EQ(SM2VerifyDetachedSignEx(message.c_str(), "", Path("missing").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
}
