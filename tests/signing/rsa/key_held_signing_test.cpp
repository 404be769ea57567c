// RSA certificates whose key is held on a USB key: the software key's RSA container, registered in
// "MY" with its key type's provider, signs through every RSA signing export. The same key pair kept
// as a software key gives the same bytes; the openssl command line verifies; the device library's
// call log shows that nothing stays open, whatever fails.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/pem.h>
#include <QDialog>
#include <QLineEdit>

#include "platform/certstore/cert_store.h"
#include "platform/openssl_ptr.h"
#include "platform/ui/ui_bridge.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/skf/input_pin_dlg.h"
#include "signing/skf/key_login.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sm2test;
using sablin::err::kNoPrivateKey;
using sablin::err::kSign;
using sablin::err::kSignAndEncrypt;

namespace {

namespace fs = std::filesystem;

// Mixes Chinese characters with ASCII so the text exports sign bytes beyond ASCII; it has no NUL,
// so passing c_str() hands over the whole string.
const std::string kData = "RSA 签名 on a key";
// The length 15 is given explicitly because the literal holds a NUL, and the const char*
// constructor would stop at "file"; only the file exports see these bytes.
const std::string kFileData("file\0with a NUL", 15);

// Adds a scripted PIN dialog, a counter of the dialogs shown and a second store, the twin, to the
// Sm2Ops fixture, so each export can be run both on the key and as a software key.
class KeyHeldSigning : public Sm2Ops {
 protected:
  void SetUp() override {
    Sm2Ops::SetUp();
    // Each PIN dialog increments dialogs and runs the whileAsked hook before answering, so a key
    // pulled out there is gone before the PIN reaches it; an empty typed cancels the dialog, and
    // anything else is typed into the "pin" field and accepted.
    platform::ui::SetScriptedAnswerer(sablin::skf::kPinDialogKind, [this](QDialog& d) {
      ++dialogs;
      if (whileAsked) whileAsked();
      if (typed.empty()) {
        d.reject();
        return;
      }
      d.findChild<QLineEdit*>(QStringLiteral("pin"))->setText(QString::fromStdString(typed));
      d.accept();
    });
    // The file exports read in.bin, so its NUL byte reaches them.
    Write("in.bin", kFileData);
    // The twin: the same key pair kept as a software key, and the recipient's key, in a store of
    // their own.
    AddSoftwareKey(twin.path(), "A-rsa-sign");
    AddSoftwareKey(twin.path(), "A-rsa-encrypt");
  }

  // Points KETRAVO_HOME at home before opening "MY", so the store opened is that home's. It adds
  // the certificate's DER with the PEM private key under the software provider, RSA full type and
  // signature key spec, then points back at keys.dataHome().
  void AddSoftwareKey(const fs::path& home, const std::string& name) {
    UseHome(home);
    std::optional<platform::CertStore> store = platform::CertStore::Open("MY");
    ASSERT_TRUE(store);
    FILE* f = std::fopen(PrivateKeyPem(name).c_str(), "r");
    ASSERT_TRUE(f);
    platform::EvpPkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    std::string der = keys.Der(name);
    platform::KeyProvider software{platform::kSoftwareKeyProvider, "", platform::kProviderTypeRsaFull,
                                   platform::kKeySpecSignature};
    ASSERT_EQ(store->Add(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()), software, key.get()),
              platform::StoreError::None);
    UseHome(keys.dataHome());
  }
  // The overwrite flag 1 replaces any earlier value, so the last call decides which store the next
  // open sees.
  static void UseHome(const fs::path& home) { ::setenv("KETRAVO_HOME", home.c_str(), 1); }

  // Runs an export with the store where the key is the software twin.
  std::string OnSoftwareKey(const std::function<std::string()>& call) {
    UseHome(twin.path());
    std::string result = call();
    UseHome(keys.dataHome());
    return result;
  }

  // Home of the twin store, which holds A-rsa-sign and A-rsa-encrypt as software keys.
  testsupport::TempDir twin;
  std::function<void()> whileAsked;  // runs while the PIN dialog is shown
};

// A signing export and what it delivers: its text, or the file it wrote.
struct SigningExport {
  const char* name;
  // Given the record, returns the export's text output, or the file's bytes for exports that write
  // a file.
  std::function<std::string(CertInfoRecord*)> run;
};

// The test verifies Sign's raw value with openssl dgst only after this byte reversal, so Sign's
// value is expected in the reverse byte order.
std::string Reversed(std::string bytes) { return {bytes.rbegin(), bytes.rend()}; }

// Produces the 20-byte SHA-1 digest in Base64, the form of hash that SignHash is given here.
std::string Sha1Base64(const std::string& data) {
  unsigned char digest[20];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha1(), nullptr);
  return ToBase64(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

}  // namespace

// Runs six exports under three digest algorithms, on the key and in the twin store. The bytes can
// match exactly because PKCS#1 v1.5 RSA signing is deterministic for a given key and input.
TEST_F(KeyHeldSigning, EverySigningExportSignsOnTheKeyAsTheSoftwareKeyWould) {
  // The file exports deliver what they wrote.
  const std::vector<SigningExport> exports = {
      {"Sign",
       [](CertInfoRecord* r) {
         std::string out;
         Sign("", kData.c_str(), r, out);
         return out;
       }},
      {"SignEx",
       [this](CertInfoRecord* r) {
         // SignEx delivers through its output file, so the text argument must keep its sentinel.
         std::string out = "untouched";
         SignEx("", Path("in.bin").c_str(), r, Path("out").c_str(), out);
         EXPECT_EQ(out, "untouched");
         return Read("out");
       }},
      {"DetachSign",
       [](CertInfoRecord* r) {
         std::string out;
         DetachSign("", kData.c_str(), r, out);
         return out;
       }},
      {"DetachSignEx",
       [this](CertInfoRecord* r) {
         std::string out;
         // With an empty output path, DetachSignEx returns the message as text.
         DetachSignEx("", Path("in.bin").c_str(), r, "", out);
         return out;
       }},
      {"AttachSign",
       [](CertInfoRecord* r) {
         std::string out;
         AttachSign("", kData.c_str(), r, out);
         return out;
       }},
      {"AttachSignEx",
       [this](CertInfoRecord* r) {
         std::string out;
         AttachSignEx("", Path("in.bin").c_str(), r, Path("out").c_str(), out);
         return Read("out");
       }},
  };
  // Each digest the key is given the DigestInfo of.
  for (const char* algorithm : {"SHA1RSA", "MD5RSA", "MD2RSA"}) {
    ASSERT_EQ(SetAlgorithm(algorithm, "DES3CBC"), 0);
    for (const SigningExport& e : exports) {
      SCOPED_TRACE(std::string(algorithm) + " " + e.name);
      // Each run gets its own copy of the record, since an export may write into the record it is
      // given.
      CertInfoRecord onKey = Record("A-rsa-sign"), inSoftware = onKey;
      std::string signature = e.run(&onKey);
      ASSERT_FALSE(signature.empty()) << GetErrorCode();
      EXPECT_EQ(signature, OnSoftwareKey([&] { return e.run(&inSoftware); }));  // byte for byte
    }
  }
  // SignHash of the SHA-1 digest is Sign's value.
  ASSERT_EQ(SetAlgorithm("SHA1RSA", "DES3CBC"), 0);
  CertInfoRecord record = Record("A-rsa-sign");
  std::string signature, ofHash;
  Sign("", kData.c_str(), &record, signature);
  // Equality with Sign's value shows that Sign hashes with SHA-1 and then signs just as SignHash
  // signs a given digest.
  SignHash("", Sha1Base64(kData).c_str(), &record, ofHash);
  EXPECT_EQ(ofHash, signature);
  EXPECT_EQ(dialogs, 1);  // one PIN for all of them
  EXPECT_EQ(CloseProblems(), "");

  // The openssl command line: the raw value reversed under dgst, the messages under cms.
  Write("data", kData);
  // Reversed back into the byte order that openssl dgst -verify expects.
  Write("sig", Reversed(FromBase64(signature)));
  // Verifies with the certificate's public key alone; on success openssl prints "Verified OK".
  auto verified = Openssl("dgst -sha1 -verify " + Q(keys.PublicKeyPem("A-rsa-sign")) + " -signature " + Q(dir / "sig") +
                          " " + Q(dir / "data"));
  EXPECT_EQ(verified.output, "Verified OK\n");
  std::string detached;
  DetachSign("", kData.c_str(), &record, detached);
  Write("detached.p7", FromBase64(detached));
  // -noverify skips the certificate chain, so only the signature is judged; -binary keeps the
  // content bytes unchanged; -content supplies the data the detached message leaves out.
  EXPECT_EQ(Openssl("cms -verify -noverify -binary -inform DER -in " + Q(dir / "detached.p7") + " -content " +
                    Q(dir / "data") + " -out /dev/null")
                .exitCode,
            0);
  std::string attached;
  AttachSign("", kData.c_str(), &record, attached);
  Write("attached.p7", FromBase64(attached));
  // Without -out, the verified content goes to stdout, where it is compared with kData.
  auto content = Openssl("cms -verify -noverify -binary -inform DER -in " + Q(dir / "attached.p7"));
  EXPECT_EQ(content.exitCode, 0);
  EXPECT_EQ(content.output, kData);
  // The certificate in the message is the key's.
  EXPECT_EQ(
      Openssl("pkcs7 -inform DER -print_certs -in " + Q(dir / "attached.p7") + " | openssl x509 -outform DER").output,
      keys.Der("A-rsa-sign"));
}

// Signed envelopes are built on the key, once as text and once as a file, and then taken apart.
TEST_F(KeyHeldSigning, SignedEnvelopesCarryTheSignatureTheSoftwareKeyMakes) {
  CertInfoRecord record = Record("A-rsa-sign");
  std::string recipient = keys.Base64("A-rsa-encrypt");
  std::string envelope;
  CreateSignedEnvelop("", kData.c_str(), recipient.c_str(), &record, envelope);
  ASSERT_FALSE(envelope.empty()) << GetErrorCode();
  // The Ex variant writes in.senv, so the text argument must come back unchanged.
  std::string out = "untouched";
  CreateSignedEnvelopEx("", Path("in.bin").c_str(), recipient.c_str(), Path("in.senv").c_str(), &record, out);
  EXPECT_EQ(out, "untouched");
  ASSERT_TRUE(Exists("in.senv")) << GetErrorCode();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(CloseProblems(), "");

  // Opened by openssl with the recipient's key, the envelope holds the very message that the
  // software key makes of the same data.
  Write("envelope.der", FromBase64(envelope));
  // Decrypting with the recipient's certificate and key yields the inner signed message as DER.
  // That message must equal the twin's AttachSign output, because both sign the same data with the
  // same key.
  auto inner = Openssl("cms -decrypt -binary -inform DER -in " + Q(dir / "envelope.der") + " -recip " +
                       Q(keys.root / "certs/A-rsa-encrypt.pem") + " -inkey " + Q(PrivateKeyPem("A-rsa-encrypt")));
  ASSERT_EQ(inner.exitCode, 0);
  EXPECT_EQ(inner.output, FromBase64(OnSoftwareKey([&] {
              CertInfoRecord r = Record("A-rsa-sign");
              std::string message;
              AttachSign("", kData.c_str(), &r, message);
              return message;
            })));
  // The library opens both with the recipient's software key.
  EXPECT_EQ(OnSoftwareKey([&] {
              std::string content;
              // The library opens the envelope in the twin store, which holds the recipient's
              // software key.
              VerifySignedEnvelop(envelope.c_str(), content);
              return content;
            }),
            kData);
  // The integer result is turned into a string so that it can pass through OnSoftwareKey; "0" is
  // success.
  EXPECT_EQ(OnSoftwareKey(
                [&] { return std::to_string(VerifySignedEnvelopEx(Path("in.senv").c_str(), Path("in.out").c_str())); }),
            "0");
  EXPECT_EQ(Read("in.out"), kFileData);
}

TEST_F(KeyHeldSigning, ThePinIsAskedOnceThenTheCacheServesUntilRefusedOrCleared) {
  CertInfoRecord record = Record("A-rsa-sign");
  // Returns the sentinel when Sign writes nothing, which is how a failure shows here.
  auto sign = [&] {
    std::string out = "untouched";
    Sign("", kData.c_str(), &record, out);
    return out;
  };
  EXPECT_NE(sign(), "untouched");
  std::string detached;
  DetachSign("", kData.c_str(), &record, detached);
  EXPECT_FALSE(detached.empty());
  EXPECT_EQ(dialogs, 1);
  // Each export logs in on a connection of its own, with the cached PIN.
  EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "SKF_VerifyPIN").size(), 2u);
  // The cache is keyed by the certificate's Base64.
  EXPECT_EQ(sablin::skf::CallerPinCache().certificate, keys.Base64("A-rsa-sign"));
  // After ClearPin, the next export must ask again, so dialogs rises to 2.
  EXPECT_EQ(ClearPin(), 0);
  EXPECT_NE(sign(), "untouched");
  EXPECT_EQ(dialogs, 2);

  // The PIN changes on the key: the cached one is refused, and forgotten; the next export asks.
  ASSERT_EQ(keys.Tool("set-pin SoftKey-A APP --pin 11112222"), 0);
  // The cached PIN is refused, and the export fails with kSign instead of opening a dialog; the
  // cache is then emptied.
  EXPECT_EQ(sign(), "untouched");
  EXPECT_EQ(GetErrorCode(), kSign);
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(sablin::skf::CallerPinCache().certificate, "");
  // With the new PIN typed, the next export asks (dialog 3) and succeeds.
  typed = "11112222";
  EXPECT_NE(sign(), "untouched");
  EXPECT_EQ(dialogs, 3);
  EXPECT_EQ(CloseProblems(), "");
}

namespace {

// Edits the soft keys' state file.
void EditState(const testsupport::SoftKeys& keys, const std::function<void(Json::Value&)>& edit) {
  // Parses the whole state, lets edit change it in place, and writes it back with the default JSON
  // writer settings.
  std::ifstream in(keys.home() / "softkey.json");
  Json::Value state;
  in >> state;
  edit(state);
  testsupport::WriteFile(keys.home() / "softkey.json", Json::writeString(Json::StreamWriterBuilder(), state));
}

// The RSA container of SoftKey-A in a state.
Json::Value& RsaA(Json::Value& state) {
  // Searches only the first device's first application. It returns a reference so that edits land
  // in the state, and throws if no container is named RSA-A.
  for (Json::Value& container : state["devices"][0]["applications"][0]["containers"]) {
    if (container["name"].asString() == "RSA-A") return container;
  }
  throw std::runtime_error("no RSA-A");
}

}  // namespace

// Each case breaks one thing and runs seven exports against it. The error code must depend only on
// the export's kind and on whether the key was found, and no output, file or open handle may be
// left behind.
TEST_F(KeyHeldSigning, EachFailureGivesTheExportsCodeAndLeavesNothingOpenOrWritten) {
  // Raw exports report a missing key separately; PKCS#7 and envelope exports report their own code
  // whatever fails.
  enum Kind { Raw, Pkcs7, Envelope };
  struct Attempt {
    const char* name;
    Kind kind;
    std::function<void(CertInfoRecord*, std::string&)> run;
  };
  // Captured by reference in the envelope attempts, so it has to outlive them.
  const std::string recipient = keys.Base64("A-rsa-encrypt");
  const std::vector<Attempt> attempts = {
      {"Sign", Raw, [](CertInfoRecord* r, std::string& out) { Sign("", kData.c_str(), r, out); }},
      {"SignEx", Raw,
       [this](CertInfoRecord* r, std::string& out) {
         SignEx("", Path("in.bin").c_str(), r, Path("out").c_str(), out);
       }},
      {"SignHash", Raw, [](CertInfoRecord* r, std::string& out) { SignHash("", Sha1Base64(kData).c_str(), r, out); }},
      {"DetachSign", Pkcs7, [](CertInfoRecord* r, std::string& out) { DetachSign("", kData.c_str(), r, out); }},
      {"AttachSignEx", Pkcs7,
       [this](CertInfoRecord* r, std::string& out) {
         AttachSignEx("", Path("in.bin").c_str(), r, Path("out").c_str(), out);
       }},
      {"CreateSignedEnvelop", Envelope,
       [&](CertInfoRecord* r, std::string& out) { CreateSignedEnvelop("", kData.c_str(), recipient.c_str(), r, out); }},
      {"CreateSignedEnvelopEx", Envelope,
       [&](CertInfoRecord* r, std::string& out) {
         CreateSignedEnvelopEx("", Path("in.bin").c_str(), recipient.c_str(), Path("out").c_str(), r, out);
       }},
  };
  struct Case {
    const char* what;
    bool keyFound;  // found and opened, failing when it is to sign
    std::function<void()> arrange;
    const char* certificate = "A-rsa-sign";
    // Whether the device library is expected to be loaded at all; only the provider that is no key
    // type leaves it unloaded.
    bool loadsLibrary = true;
  } cases[] = {
      {"a wrong PIN", true, [this] { typed = "00000000"; }},
      {"the PIN dialog cancelled", true, [this] { typed = ""; }},
      {"a locked key", true,
       [this] {
         // Zero remaining retries stands for a locked user PIN.
         EditState(keys, [](Json::Value& s) { s["devices"][0]["applications"][0]["userPin"]["retriesLeft"] = 0; });
       }},
      {"the key pulled out", false, [this] { ASSERT_EQ(keys.Tool("unplug SoftKey-A"), 0); }},
      {"the key pulled out while its PIN is asked", true,
       [this] { whileAsked = [this] { keys.Tool("unplug SoftKey-A"); }; }},
      {"a device library without SKF_RSASignData", false,
       [this] {
         // Replaces the library path in the config with a library that lacks SKF_RSASignData, so
         // the key is treated as not found.
         std::string config = testsupport::ReadFile(keys.config());
         std::string library = testsupport::SoftKeyLibrary();
         config.replace(config.find(library), library.size(), testsupport::SoftKeyLibraryWithout("SKF_RSASignData"));
         testsupport::WriteFile(keys.config(), config);
       }},
      {"the container holding another certificate", false,
       [this] {
         std::string other = keys.Base64("A-rsa-encrypt");
         EditState(keys, [&](Json::Value& s) { RsaA(s)["sign"]["certificate"] = other; });
       }},
      {"an encryption certificate", false, [] {}, "A-rsa-encrypt"},
      {"a provider that is no key type", false,
       [this] {
         // Registers A-rsa-sign under a provider the code does not treat as a key type, with no
         // private key. The trailing positional values set certificate and loadsLibrary = false.
         std::string der = keys.Der("A-rsa-sign");
         ASSERT_EQ(
             platform::CertStore::Open("MY")->Add(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()),
                                                  platform::KeyProvider{"Another CSP", "RSA-A", 1, 2}),
             platform::StoreError::None);
       },
       "A-rsa-sign", false},
      {"a signature one byte short", true, [this] { keys.Force("SKF_RSASignData short"); }},
      {"a key pair that does not match its certificate", true,
       [this] {
         // The sign container now holds the encryption private key, so the signature does not
         // match the certificate.
         EditState(keys, [](Json::Value& s) { RsaA(s)["sign"]["privateKey"] = RsaA(s)["encrypt"]["privateKey"]; });
       }},
      {"a DigestInfo the device refuses", true, [this] { keys.Force("SKF_RSASignData 0x0A000010"); }},
  };
  // Baseline for the end-of-case check that no temporary file is left.
  const size_t files = FileCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir caseDir;
    // A fresh copy of the soft keys for each case, so state edits and unplugging do not carry into
    // the next case; library state, the call log, the typed PIN and the hook are also reset before
    // arrange runs.
    keys = testsupport::CopySoftKeys(caseDir.path());
    keys.Use();
    sablin::ResetStateForTest();
    keys.StartCallLog();
    typed = kPinA;
    whileAsked = nullptr;
    c.arrange();
    for (const Attempt& a : attempts) {
      SCOPED_TRACE(a.name);
      if (whileAsked) {
        ASSERT_EQ(keys.Tool("plug SoftKey-A"), 0);  // pulled out again at each PIN
      }
      CertInfoRecord record = Record(c.certificate);
      std::string out = "untouched";
      a.run(&record, out);
      // Precedence groups this as Envelope ? kSignAndEncrypt : (Pkcs7 || keyFound) ? kSign :
      // kNoPrivateKey. With the key pulled out, Sign gives kNoPrivateKey, DetachSign gives kSign
      // and CreateSignedEnvelop gives kSignAndEncrypt.
      int32_t expected = a.kind == Envelope ? kSignAndEncrypt : a.kind == Pkcs7 || c.keyFound ? kSign : kNoPrivateKey;
      EXPECT_EQ(GetErrorCode(), expected);
      EXPECT_EQ(out, "untouched");
      // No partial output file may be left by a failing Ex export.
      EXPECT_FALSE(Exists("out"));
    }
    EXPECT_EQ(CloseProblems(), "");
    // The call log records "load" only when the device library was loaded.
    EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "load").empty(), !c.loadsLibrary);
    EXPECT_EQ(FileCount(), files);  // no temporary file either
  }
}
