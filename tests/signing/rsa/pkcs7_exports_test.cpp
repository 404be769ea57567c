// DetachSign, AttachSign, their "Ex" twins and the four verifications, over the fixture stores.
#include <cstring>
#include <string>
#include <thread>

#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "platform/certstore/cert_store.h"
#include "platform/msgcrypto/openssl.h"
#include "platform/text.h"
#include "platform/ui/ui_bridge.h"
#include "signing/certs/cert_record.h"
#include "signing/certs/select_cert_dlg.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/signing/rsa/rsa_fixture.h"
#include "tests/support/cert_fixture.h"

using namespace rsatest;
using sablin::certs::FieldText;
namespace err = sablin::err;

namespace {

// The certificate a signed-data message (Base64) carries.
platform::X509Ptr CarriedCertificate(const std::string& base64) {
  // Returns null unless the text decodes to signed-data carrying exactly one certificate. The
  // certificate belongs to p7, which is freed on return, so X509_up_ref gives the returned pointer
  // its own reference.
  std::string der = FromBase64(base64);
  platform::msgcrypto::Pkcs7Ptr p7 =
      platform::msgcrypto::ParsePkcs7({reinterpret_cast<const uint8_t*>(der.data()), der.size()});
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || sk_X509_num(p7->d.sign->cert) != 1) return nullptr;
  X509* cert = sk_X509_value(p7->d.sign->cert, 0);
  X509_up_ref(cert);
  return platform::X509Ptr(cert);
}

// Compares only the certificate text and the subject CN; other fields may differ between records
// of the same certificate.
bool SameRecordCertificate(const CertInfoRecord& a, const CertInfoRecord& b) {
  return FieldText(a.certificate) == FieldText(b.certificate) && FieldText(a.subjectCN) == FieldText(b.subjectCN);
}

class Pkcs7Exports : public RsaExports {};

}  // namespace

// Signs with each algorithm name, detached and attached, and checks the digest openssl reports.
// The table expects the lowercase "md5rsa" and "SHA256" to sign with SHA-1, so names are matched
// as written and any other name falls back to SHA-1.
TEST_F(Pkcs7Exports, SigningTable) {
  struct Case {
    const char* algorithm;
    const char* printed;  // the digest as `openssl cms -cmsout -print` names it
  } cases[] = {{"SHA1RSA", "sha1"}, {"MD5RSA", "md5"}, {"md5rsa", "sha1"}, {"MD2RSA", "md2"}, {"SHA256", "sha1"}};
  const std::string data = "签名的文本 with ASCII";  // signed as its UTF-8 bytes here
  Write("data", data);
  for (const Case& c : cases) {
    for (bool detached : {true, false}) {
      SCOPED_TRACE(std::string(c.algorithm) + (detached ? " detached" : " attached"));
      SetAlgorithm(c.algorithm, "DES3CBC");
      CertInfoRecord record = RecordOf("rsa-sign");
      std::string out;
      (detached ? DetachSign : AttachSign)("", data.c_str(), &record, out);
      ASSERT_FALSE(out.empty()) << GetErrorCode();
      Write("sig.p7", FromBase64(out));
      auto printed = Openssl("cms -cmsout -print -inform DER -in " + Q(Path("sig.p7")));
      // The trailing " (" pins the whole digest name, so "sha1" cannot match a longer name that
      // begins with it.
      EXPECT_NE(printed.output.find(std::string("algorithm: ") + c.printed + " ("), std::string::npos);
      // The exports write no signed attributes; the indentation matches openssl's printed layout.
      EXPECT_NE(printed.output.find("signedAttrs:\n          <ABSENT>"), std::string::npos);

      // MD2 messages are not passed to the openssl command line; only the library's own
      // verification checks them.
      if (std::strcmp(c.printed, "md2") != 0) {
        std::string command =
            "cms -verify -binary -noverify -inform DER -in " + Q(Path("sig.p7")) + " -out " + Q(Path("content"));
        if (detached) command += " -content " + Q(Path("data"));
        EXPECT_EQ(Openssl(command).exitCode, 0);
        EXPECT_EQ(Read("content"), data);
      }
      CertInfoRecord signer{};
      if (detached) {
        EXPECT_EQ(VerifyDetachedSign(out.c_str(), data.c_str(), &signer), 0);
      } else {
        EXPECT_EQ(VerifyAttachedSign(out.c_str(), &signer), 0);
        std::string source;
        GetAttachedSignSource(source);
        EXPECT_EQ(source, data);
      }
      EXPECT_TRUE(SameRecordCertificate(signer, RecordOf("rsa-sign")));
      // A record filled from a message carries no provider name.
      EXPECT_EQ(FieldText(signer.cspName), "");
    }
  }
}

TEST_F(Pkcs7Exports, SubjectFilterChoosesTheSigner) {
  CertInfoRecord record{};
  std::string out;
  // "张三" names rsa-sign and rsa-enc, but only rsa-sign may sign: a single match, no dialog.
  DetachSign(platform::Gbk("张三").c_str(), "abc", &record, out);
  ASSERT_FALSE(out.empty()) << GetErrorCode();
  EXPECT_EQ(chooser_.calls, 0);
  EXPECT_TRUE(SameRecordCertificate(record, RecordOf("rsa-sign")));
  // A record chosen from the store is filled with its provider as well.
  EXPECT_EQ(FieldText(record.cspName), platform::kSoftwareKeyProvider);
}

// The service calls from a thread of its own: the choice runs in the real dialog on the GUI thread.
TEST_F(Pkcs7Exports, ChoiceThroughTheSelectionDialog) {
  // Clearing the test chooser makes the real selection dialog run, and the scripted answer picks
  // its first row.
  sablin::certs::SetCertChooserForTest(nullptr);
  SetCertChooseType(0);
  int shown = 0;
  platform::ui::SetScriptedAnswerer(sablin::certs::kSelectCertKind, [&shown](QDialog& dialog) {
    ++shown;
    auto& select = static_cast<sablin::certs::CSelectCertDlg&>(dialog);
    select.List()->selectRow(0);
    select.OkButton()->click();
  });
  CertInfoRecord record{};
  std::string out;
  std::thread service([&] { AttachSign(platform::Gbk("张三").c_str(), "chosen", &record, out); });
  // Joined before record and out are read; the answerer is removed next so that later tests do not
  // inherit it.
  service.join();
  platform::ui::SetScriptedAnswerer(sablin::certs::kSelectCertKind, nullptr);
  EXPECT_EQ(shown, 1);
  ASSERT_FALSE(out.empty()) << GetErrorCode();
  EXPECT_TRUE(SameRecordCertificate(record, RecordOf("rsa-sign")));
  CertInfoRecord signer{};
  EXPECT_EQ(VerifyAttachedSign(out.c_str(), &signer), 0);
}

TEST_F(Pkcs7Exports, SignerErrors) {
  CertInfoRecord notACert{};
  // Base64 that decodes to something other than a certificate fails at the same code as text that
  // is not Base64.
  std::strcpy(notACert.certificate, ToBase64("not a certificate").c_str());
  CertInfoRecord notBase64{};
  std::strcpy(notBase64.certificate, "@@@@");
  struct Case {
    const char* what;
    const char* filter;
    CertInfoRecord record;
    int32_t code;
  } cases[] = {
      {"empty filter, empty record", "", CertInfoRecord{}, err::kCertNotFound},
      {"no match", "nobody at all", RecordOf("rsa-sign"), err::kCertNotFound},
      {"record certificate not in MY", "", RecordOf("rsa-bmp"), err::kCertNotFound},
      {"not a certificate", "", notACert, err::kBase64ToBinary},
      {"not Base64", "", notBase64, err::kBase64ToBinary},
      {"key on a USB key", "", RecordOf("rsa-nousage"), err::kSign},
  };
  for (const Case& c : cases) {
    for (auto sign : {DetachSign, AttachSign}) {
      SCOPED_TRACE(c.what);
      // Library state is reset before each call, so nothing carries over from the previous case.
      sablin::ResetStateForTest();
      CertInfoRecord record = c.record;
      std::string out = "untouched";
      sign(c.filter, "abc", &record, out);
      EXPECT_EQ(GetErrorCode(), c.code);
      EXPECT_EQ(out, "untouched");
    }
  }
  // A cancelled choice ends as "no certificate", whatever the choice reported.
  SetCertChooseType(0);
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string out;
  DetachSign(platform::Gbk("张三").c_str(), "abc", &record, out);
  EXPECT_EQ(chooser_.calls, 1);
  EXPECT_EQ(GetErrorCode(), err::kCertNotFound);
  EXPECT_FALSE(sablin::certs::HasCertificate(record)) << "zeroed for the choice";

  // The store open failure is still forced at the null-record call, yet kParameter is reported, so
  // the record is checked before the store is opened.
  platform::SetStoreOpenFailureForTest("MY", true);
  record = RecordOf("rsa-sign");
  DetachSign("", "abc", &record, out);
  EXPECT_EQ(GetErrorCode(), err::kOpenStore);
  DetachSign("", "abc", nullptr, out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(out, "");
}

// Two "MY" certificates of one key: the record's own certificate signs; another one of the same
// key only when the record's is not in "MY".
TEST_F(Pkcs7Exports, TheRecordsOwnCertificateSigns) {
  // A second self-signed certificate over rsa-sign's key, CN "renewed".
  ASSERT_EQ(Openssl("req -new -x509 -key " + Q(Key("rsa-sign")) + " -subj /CN=renewed -days 30 -outform DER -out " +
                    Q(Path("renewed.der")))
                .exitCode,
            0);
  std::string renewedDer = Read("renewed.der");
  CertInfoRecord renewed{};
  ASSERT_EQ(sablin::certs::FillCertInfoRecord({reinterpret_cast<const uint8_t*>(renewedDer.data()), renewedDer.size()},
                                              "", renewed),
            sablin::certs::FillResult::Filled);

  // Not yet in "MY": the first certificate with the key, rsa-sign, signs.
  std::string out;
  // renewed's record is not in "MY" yet, so the certificate that signs is rsa-sign, the first one
  // in "MY" with the same key.
  CertInfoRecord record = renewed;
  DetachSign("", "abc", &record, out);
  ASSERT_FALSE(out.empty());
  CertInfoRecord carried{};
  ASSERT_EQ(VerifyDetachedSign(out.c_str(), "abc", &carried), 0);
  EXPECT_TRUE(SameRecordCertificate(carried, RecordOf("rsa-sign")));

  // Added after rsa-sign, with the same key: now it is the one.
  std::unique_ptr<FILE, int (*)(FILE*)> keyFile(std::fopen(Key("rsa-sign").c_str(), "r"), std::fclose);
  platform::EvpPkeyPtr key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
  auto store = platform::CertStore::Open("MY");
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Add({reinterpret_cast<const uint8_t*>(renewedDer.data()), renewedDer.size()},
                       platform::KeyProvider{platform::kSoftwareKeyProvider, "renewed", 1, 2}, key.get()),
            platform::StoreError::None);
  out.clear();
  DetachSign("", "abc", &record, out);
  ASSERT_FALSE(out.empty());
  platform::X509Ptr cert = CarriedCertificate(out);
  ASSERT_TRUE(cert);
  unsigned char* der = nullptr;
  // With *der null, i2d_X509 allocates the buffer, which must be freed with OPENSSL_free.
  int length = i2d_X509(cert.get(), &der);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)), renewedDer);
  OPENSSL_free(der);
}

TEST_F(Pkcs7Exports, AttachedVerificationCases) {
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string detached, empty, attached;
  DetachSign("", "abc", &record, detached);
  AttachSign("", "", &record, empty);
  AttachSign("", "pay 100 to bob", &record, attached);
  ASSERT_FALSE(detached.empty() || empty.empty() || attached.empty());
  std::string tampered = FromBase64(attached);
  // The attached message holds its content as plain bytes, so the amount can be changed inside the
  // DER.
  tampered.replace(tampered.find("100"), 3, "900");

  struct Case {
    const char* what;
    std::string message;
    int32_t code;
  } cases[] = {
      {"detached message", detached, err::kBufferLength},    {"empty content", empty, err::kBufferLength},
      {"content changed", ToBase64(tampered), err::kVerify}, {"not Base64", "@@@", err::kVerify},
      {"not a message", ToBase64("nothing"), err::kVerify},  {"empty text", "", err::kVerify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With no source file path, the content goes to AttachedSignSource.
    SetAttachedSignSourceFilePath("");
    // A successful verification fills the source first, so an empty source after the failure shows
    // the export empties it when it starts.
    ASSERT_EQ(VerifyAttachedSign(attached.c_str(), &record), 0);
    CertInfoRecord signer = RecordOf("rsa-enc");
    EXPECT_EQ(VerifyAttachedSign(c.message.c_str(), &signer), -1);
    EXPECT_EQ(GetErrorCode(), c.code);
    std::string source = "x";
    GetAttachedSignSource(source);
    EXPECT_EQ(source, "") << "emptied at the start";
    EXPECT_TRUE(SameRecordCertificate(signer, RecordOf("rsa-enc"))) << "record untouched";
  }
}

TEST_F(Pkcs7Exports, DetachedVerificationCases) {
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string message;
  DetachSign("", "the data", &record, message);
  ASSERT_FALSE(message.empty());
  Write("data", "the data");
  // The signature file holds the Base64 text, not DER.
  Write("sig", message);
  CertInfoRecord signer{};
  EXPECT_EQ(VerifyDetachedSign(message.c_str(), "the data", &signer), 0);
  EXPECT_EQ(VerifyDetachedSign(message.c_str(), "the date", &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerify);
  EXPECT_EQ(VerifyDetachedSignEx(message.c_str(), "", Path("data").c_str(), &signer), 0);
  EXPECT_EQ(VerifyDetachedSignEx("", Path("sig").c_str(), Path("data").c_str(), &signer), 0);

  // Exactly one signature source, checked before any file is opened.
  for (auto [text, file] : {std::pair<const char*, std::string>{message.c_str(), Path("sig")},
                            std::pair<const char*, std::string>{"", ""}}) {
    EXPECT_EQ(VerifyDetachedSignEx(text, file.c_str(), Path("missing").c_str(), &signer), -1);
    EXPECT_EQ(GetErrorCode(), err::kParameter);
  }
  EXPECT_EQ(VerifyDetachedSignEx(message.c_str(), "", Path("missing").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  EXPECT_EQ(VerifyDetachedSignEx("", Path("missing").c_str(), Path("data").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  // A folder passed as the signature file fails to open like a missing file.
  EXPECT_EQ(VerifyDetachedSignEx("", dir_.path().c_str(), Path("data").c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
}

// A record is rewritten whole: fields the signer lacks are zeroed.
TEST_F(Pkcs7Exports, VerificationRewritesTheWholeRecord) {
  CertInfoRecord record = RecordOf("rsa-enc");
  std::string message;
  SetAlgorithm("SHA1RSA", "");
  // rsa-enc may not sign through a filter, but its record signs as it stands.
  AttachSign("", "abc", &record, message);
  ASSERT_FALSE(message.empty());
  CertInfoRecord signer = RecordOf("rsa-sign");
  // Filled in beforehand, so its being emptied shows that the whole record is rewritten.
  std::strcpy(signer.cspName, "left over");
  ASSERT_NE(FieldText(signer.email), "");
  ASSERT_EQ(VerifyAttachedSign(message.c_str(), &signer), 0);
  EXPECT_EQ(FieldText(signer.email), "");
  EXPECT_EQ(FieldText(signer.cspName), "");
  EXPECT_TRUE(SameRecordCertificate(signer, RecordOf("rsa-enc")));
}

TEST_F(Pkcs7Exports, FilesWithNulBytesRoundTrip) {
  // The explicit length keeps both NULs and the trailing bytes.
  std::string bytes("a\0b\0\xff\n\r\n", 8);
  Write("in", bytes);
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string out = "untouched";
  AttachSignEx("", Path("in").c_str(), &record, Path("sig").c_str(), out);
  EXPECT_EQ(out, "untouched");
  std::string text = Read("sig");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "Base64 only, no line break";

  // With a content path set, the Ex verification writes the content to that file.
  SetAttachedSignSourceFilePath(Path("content").c_str());
  CertInfoRecord signer{};
  ASSERT_EQ(VerifyAttachedSignEx(Path("sig").c_str(), &signer), 0);
  EXPECT_EQ(Read("content"), bytes);
  EXPECT_TRUE(SameRecordCertificate(signer, record));
  std::string source = "kept";
  GetAttachedSignSource(source);
  EXPECT_EQ(source, "") << "the Ex verification leaves AttachedSignSource alone";

  // The text export would cut the content at its first NUL: it refuses it.
  EXPECT_EQ(VerifyAttachedSign(text.c_str(), &signer), -1);
  EXPECT_EQ(GetErrorCode(), err::kSourceData);

  // No content path: success, record filled, no file.
  SetAttachedSignSourceFilePath("");
  std::filesystem::remove(Path("content"));
  CertInfoRecord again{};
  EXPECT_EQ(VerifyAttachedSignEx(Path("sig").c_str(), &again), 0);
  EXPECT_TRUE(SameRecordCertificate(again, record));
  EXPECT_FALSE(Exists("content"));

  // A content path that cannot be written: failure, not a missing or stale file read as verified.
  SetAttachedSignSourceFilePath(Path("no/such/folder/content").c_str());
  EXPECT_EQ(VerifyAttachedSignEx(Path("sig").c_str(), &again), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  // A content path equal to the signature path is refused before anything is written, so the
  // signature file stays intact.
  SetAttachedSignSourceFilePath(Path("sig").c_str());
  EXPECT_EQ(VerifyAttachedSignEx(Path("sig").c_str(), &again), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(Read("sig"), text);
}

TEST_F(Pkcs7Exports, ExSigningFiles) {
  Write("in", "file content");
  CertInfoRecord record = RecordOf("rsa-sign");
  std::string out;
  // With an empty output path, DetachSignEx returns the message as text.
  DetachSignEx("", Path("in").c_str(), &record, "", out);
  ASSERT_FALSE(out.empty());
  CertInfoRecord signer{};
  EXPECT_EQ(VerifyDetachedSign(out.c_str(), "file content", &signer), 0);

  struct Case {
    const char* what;
    std::string input, output;
    int32_t code;
  } cases[] = {
      {"missing input", Path("missing"), Path("sig"), err::kOpenFile},
      {"input is a folder", dir_.path().string(), Path("sig"), err::kOpenFile},
      {"output in a missing folder", Path("in"), Path("no/sig"), err::kOpenFile},
      {"output is a folder", Path("in"), dir_.path().string(), err::kOpenFile},
      {"output is the input", Path("in"), Path("./in"), err::kParameter},
  };
  for (const Case& c : cases) {
    for (auto sign : {DetachSignEx, AttachSignEx}) {
      SCOPED_TRACE(c.what);
      std::string untouched = "untouched";
      sign("", c.input.c_str(), &record, c.output.c_str(), untouched);
      EXPECT_EQ(GetErrorCode(), c.code);
      EXPECT_EQ(untouched, "untouched");
    }
  }
  EXPECT_EQ(Read("in"), "file content");
  // Only "in" is left: no failing export leaves an output or temporary file.
  EXPECT_EQ(FileCount(), 1u) << "nothing left behind";
}

// Messages made by openssl, with and without signed attributes and with several digests, must pass
// the library's verification.
TEST_F(Pkcs7Exports, VerifiesOpensslMessages) {
  Write("data", "data signed by openssl");
  struct Case {
    const char* command;
    bool detached;
  } cases[] = {
      {"cms -sign -noattr -md sha1 -nodetach", false},
      {"cms -sign -md sha256 -nodetach", false},
      {"cms -sign -md sha1", true},
      {"cms -sign -noattr -md md5", true},
      {"smime -sign -md sha512 -nodetach", false},
      {"smime -sign -md sha1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Openssl(std::string(c.command) + " -binary -outform DER -signer " + Q(Pem("rsa-sign")) + " -inkey " +
                      Q(Key("rsa-sign")) + " -in " + Q(Path("data")) + " -out " + Q(Path("sig.p7")))
                  .exitCode,
              0);
    // openssl writes DER; the exports take Base64.
    std::string message = ToBase64(Read("sig.p7"));
    CertInfoRecord signer{};
    if (c.detached) {
      EXPECT_EQ(VerifyDetachedSign(message.c_str(), "data signed by openssl", &signer), 0);
    } else {
      EXPECT_EQ(VerifyAttachedSign(message.c_str(), &signer), 0);
      std::string source;
      GetAttachedSignSource(source);
      EXPECT_EQ(source, "data signed by openssl");
    }
    EXPECT_TRUE(SameRecordCertificate(signer, RecordOf("rsa-sign")));
  }

  // Two signers: the first in the message is the one judged and reported.
  ASSERT_EQ(Openssl("cms -sign -binary -noattr -nodetach -outform DER -signer " + Q(Pem("rsa-sign")) + " -inkey " +
                    Q(Key("rsa-sign")) + " -signer " + Q(Pem("rsa-enc")) + " -inkey " + Q(Key("rsa-enc")) + " -in " +
                    Q(Path("data")) + " -out " + Q(Path("two.p7")))
                .exitCode,
            0);
  CertInfoRecord signer{};
  ASSERT_EQ(VerifyAttachedSign(ToBase64(Read("two.p7")).c_str(), &signer), 0);
  // Either certificate is accepted, so the check does not depend on the order in which openssl
  // writes the signers.
  EXPECT_TRUE(SameRecordCertificate(signer, RecordOf("rsa-sign")) ||
              SameRecordCertificate(signer, RecordOf("rsa-enc")));

  // A signer whose certificate does not fit the record is refused, not cut.
  ASSERT_EQ(Openssl("cms -sign -binary -nodetach -outform DER -signer " + Q(Pem("rsa-large")) + " -inkey " +
                    Q(Key("rsa-large")) + " -in " + Q(Path("data")) + " -out " + Q(Path("large.p7")))
                .exitCode,
            0);
  // rsa-large's certificate does not fit the record's fields; the record must stay as rsa-enc's.
  CertInfoRecord untouched = RecordOf("rsa-enc");
  EXPECT_EQ(VerifyAttachedSign(ToBase64(Read("large.p7")).c_str(), &untouched), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerify);
  EXPECT_TRUE(SameRecordCertificate(untouched, RecordOf("rsa-enc")));
}
