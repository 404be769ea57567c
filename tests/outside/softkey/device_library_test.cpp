// libsoftkey.so through its SKF functions, against the keys of the test fixture.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include <gtest/gtest.h>

#include "tests/outside/softkey/skf_functions.h"
#include "tests/outside/softkey/sm2_cipher_der.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

using namespace skfapi;
using testsupport::ShellQuote;

namespace {

using testsupport::kPinA;

// Fixture for every test: it starts the call log, then loads the library against a private copy of
// the soft keys, so each test starts from the same device state and its own log.
class SoftKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is started before Load so that the library's own "load" entry is the first line,
    // which CallLogRecordsLoadsCallsAndOpenHandles checks.
    keys.StartCallLog();
    Load();
  }
  void Load() {
    // The previous SkfFunctions is destroyed before the next is built, so two instances never
    // coexist. Tests call Load again to show that state kept on the key, such as PIN counts and
    // files, outlives a reload.
    skf.reset();
    skf = std::make_unique<sm2test::SkfFunctions>(testsupport::SoftKeyLibrary(), keys.home().string());
  }

  // A multi-string list as the device delivers it, after a size query.
  std::string List(const std::function<ULONG(LPSTR, ULONG*)>& call) {
    // Two-call protocol: a null buffer asks for the size. Example: "SoftKey-A\0SoftKey-B\0\0" is
    // 9+1+9+1+1 = 21 bytes.
    ULONG size = 0;
    EXPECT_EQ(call(nullptr, &size), SAR_OK);
    // Filled with 0x7f rather than zeros so any byte the device leaves unwritten stands out,
    // including a missing final terminator.
    std::string list(size, '\x7f');
    EXPECT_EQ(call(list.data(), &size), SAR_OK);
    // The size reported after the fill must equal the size the query promised, so both calls agree
    // on the count of terminators.
    EXPECT_EQ(size, list.size());
    return list;
  }
  DEVHANDLE Connect(std::string name) {
    DEVHANDLE dev = nullptr;
    // The name is taken by value because ConnectDev takes a mutable LPSTR, and data() of the copy
    // supplies one.
    EXPECT_EQ(skf->ConnectDev(name.data(), &dev), SAR_OK);
    return dev;
  }
  HAPPLICATION OpenApp(DEVHANDLE dev) {
    HAPPLICATION app = nullptr;
    char name[] = "APP";
    EXPECT_EQ(skf->OpenApplication(dev, name, &app), SAR_OK);
    return app;
  }
  HCONTAINER OpenContainer(HAPPLICATION app, std::string name) {
    HCONTAINER con = nullptr;
    EXPECT_EQ(skf->OpenContainer(app, name.data(), &con), SAR_OK);
    return con;
  }
  ULONG Verify(HAPPLICATION app, std::string pin, ULONG* retry = nullptr) {
    // Starts at 99 so a caller reading *retry can tell when the library did not write the count.
    ULONG count = 99;
    // Always the user PIN type; tests that need another type call VerifyPIN directly.
    ULONG rc = skf->VerifyPIN(app, kUserPin, pin.data(), &count);
    if (retry) *retry = count;
    return rc;
  }
  // Device A, its application and container, logged in when asked.
  struct Path {
    DEVHANDLE dev;
    HAPPLICATION app;
    HCONTAINER con;
  };
  // Logging in comes before opening the container, on the same application handle, because login
  // belongs to that handle alone.
  Path OpenA(bool login, const std::string& container = "SM2-A") {
    // app and con stay null until their open calls succeed.
    Path p{Connect("SoftKey-A"), nullptr, nullptr};
    p.app = OpenApp(p.dev);
    if (login) {
      EXPECT_EQ(Verify(p.app, kPinA), SAR_OK);
    }
    p.con = OpenContainer(p.app, container);
    return p;
  }
  // Closes child to parent: container, application, device. Every step must return SAR_OK.
  void Close(const Path& p) {
    EXPECT_EQ(skf->CloseContainer(p.con), SAR_OK);
    EXPECT_EQ(skf->CloseApplication(p.app), SAR_OK);
    EXPECT_EQ(skf->DisConnectDev(p.dev), SAR_OK);
  }

  // Declared before keys so that the directory exists when keys is copied into it; members are
  // built in declaration order.
  testsupport::TempDir dir;
  testsupport::SoftKeys keys = testsupport::CopySoftKeys(dir.path());
  // Declared last, so it is destroyed first, before the key copy and its directory go away.
  std::unique_ptr<sm2test::SkfFunctions> skf;
};

std::string FileBytes(const std::filesystem::path& p) { return testsupport::ReadFile(p); }

// The explicit size keeps embedded zero bytes, which C-string construction would cut off.
std::string Text(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// The DER DigestInfo of the SHA-256 digest of `data`: the prefix RFC 8017 gives.
std::string Sha256DigestInfo(const std::string& data) {
  unsigned char digest[32];
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr), 1);
  // The length 19 is passed because the prefix holds a zero byte; with the 32-byte digest the
  // result is 51 bytes.
  return std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19) +
         Text(digest, sizeof digest);
}

// The public key of an RSA blob, as a PEM file for openssl.
void WriteBlobKey(const RSAPUBLICKEYBLOB& blob, const std::filesystem::path& file) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  // BN_bin2bn reads each whole field as one big-endian number, so leading zero bytes in the
  // fixed-width fields do not change the value.
  BIGNUM* n = BN_bin2bn(blob.Modulus, sizeof blob.Modulus, nullptr);
  BIGNUM* e = BN_bin2bn(blob.PublicExponent, sizeof blob.PublicExponent, nullptr);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // The key is built from the public parameters only, which is all openssl needs to verify.
  ASSERT_TRUE(ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
              EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* pem = nullptr;
  // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
  long length = BIO_get_mem_data(bio, &pem);
  testsupport::WriteFile(file, std::string(pem, static_cast<size_t>(length)));
  BIO_free(bio);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  // The params and builder are freed only after EVP_PKEY_fromdata has built the key from them.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
}

// `openssl dgst -sha256 -verify` of a signature over `data` with the public key in `keyPem`.
testsupport::CommandResult OpensslVerify(const std::filesystem::path& dir, const std::string& data,
                                         const std::string& signature, const std::filesystem::path& keyPem) {
  testsupport::WriteFile(dir / "data.bin", data);
  testsupport::WriteFile(dir / "sig.bin", signature);
  // Each path is shell-quoted, and stderr is merged into the output so a failed verification shows
  // its reason in the assertion message.
  return testsupport::RunCommand("openssl dgst -sha256 -verify " + ShellQuote(keyPem.string()) + " -signature " +
                                 ShellQuote((dir / "sig.bin").string()) + " " +
                                 ShellQuote((dir / "data.bin").string()) + " 2>&1");
}

}  // namespace

TEST_F(SoftKey, ListsDevicesApplicationsAndContainers) {
  // present=1 lists only plugged devices; present=0 lists every device on record.
  auto devices = [&](BOOL present) {
    return List([&](LPSTR list, ULONG* size) { return skf->EnumDev(present, list, size); });
  };
  EXPECT_EQ(devices(1), std::string("SoftKey-A\0SoftKey-B\0\0", 21));
  ASSERT_EQ(keys.Tool("unplug SoftKey-A"), 0);
  // The unplug by the tool shows up without reloading the library, so the device list is read on
  // every EnumDev call.
  EXPECT_EQ(devices(1), std::string("SoftKey-B\0\0", 11));  // read anew while loaded
  EXPECT_EQ(devices(0), std::string("SoftKey-A\0SoftKey-B\0\0", 21));
  ASSERT_EQ(keys.Tool("unplug SoftKey-B"), 0);
  // With nothing plugged the list is just the two terminators, size 2.
  EXPECT_EQ(devices(1), std::string("\0\0", 2));

  // B is plugged back in for the rest of the test.
  ASSERT_EQ(keys.Tool("plug SoftKey-B"), 0);
  DEVHANDLE dev = Connect("SoftKey-B");
  EXPECT_EQ(List([&](LPSTR l, ULONG* s) { return skf->EnumApplication(dev, l, s); }), std::string("APP\0\0", 5));
  HAPPLICATION app = OpenApp(dev);
  EXPECT_EQ(List([&](LPSTR l, ULONG* s) { return skf->EnumContainer(app, l, s); }),
            std::string("Empty\0SM2-B\0\0", 13));
  // A buffer too small says how much it needs and writes nothing.
  char small[5] = "xxxx";
  ULONG size = sizeof small;
  // The list needs 5+1+5+1+1 = 13 bytes, and the 5-byte buffer gets the required size back.
  EXPECT_EQ(skf->EnumContainer(app, small, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 13u);
  // The buffer still holds "xxxx", so a too-small call writes no partial list.
  EXPECT_STREQ(small, "xxxx");
  EXPECT_EQ(skf->EnumContainer(app, small, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(skf->CloseApplication(app), SAR_OK);
  EXPECT_EQ(skf->DisConnectDev(dev), SAR_OK);
  // An empty string from CloseProblems over the log is the pass condition once every handle has
  // been closed in order.
  EXPECT_EQ(testsupport::CloseProblems(testsupport::ReadCallLog(keys), true), "");
}

TEST_F(SoftKey, RefusesUnknownAbsentAndClosedThings) {
  DEVHANDLE dev = nullptr;
  char unknown[] = "NoSuchKey";
  // An unknown name gets the same code as an unplugged device.
  EXPECT_EQ(skf->ConnectDev(unknown, &dev), SAR_DEVICE_REMOVED);
  ASSERT_EQ(keys.Tool("unplug SoftKey-B"), 0);
  char absent[] = "SoftKey-B";
  // B is unplugged, so connecting to it fails even though it is on record.
  EXPECT_EQ(skf->ConnectDev(absent, &dev), SAR_DEVICE_REMOVED);

  Path p = OpenA(false);
  HAPPLICATION app2 = nullptr;
  char noApp[] = "NOAPP", noContainer[] = "NOPE";
  EXPECT_EQ(skf->OpenApplication(p.dev, noApp, &app2), SAR_APPLICATION_NOT_EXISTS);
  HCONTAINER con2 = nullptr;
  // A missing container gives plain SAR_FAIL, unlike a missing application, which has its own
  // code.
  EXPECT_EQ(skf->OpenContainer(p.app, noContainer, &con2), SAR_FAIL);
  // A handle of the wrong kind, and handles after their close.
  EXPECT_EQ(skf->CloseContainer(p.app), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf->CloseApplication(p.dev), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf->DisConnectDev(reinterpret_cast<DEVHANDLE>(0x1234)), SAR_INVALIDHANDLEERR);
  // After Close, p still holds the old values, so the calls below use handles that are already
  // closed.
  Close(p);
  ULONG len = 4096;
  std::vector<BYTE> cert(len);
  EXPECT_EQ(skf->ExportCertificate(p.con, 1, cert.data(), &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf->CloseContainer(p.con), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf->DisConnectDev(p.dev), SAR_INVALIDHANDLEERR);

  // Closing an application drops the container still open under it: the log shows it.
  p = OpenA(false);
  // The application is closed while its container is still open. The container handle goes with
  // it, yet the device can still be disconnected normally.
  EXPECT_EQ(skf->CloseApplication(p.app), SAR_OK);
  EXPECT_EQ(skf->CloseContainer(p.con), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf->DisConnectDev(p.dev), SAR_OK);
  auto closes = testsupport::CallsOf(testsupport::ReadCallLog(keys), "SKF_CloseApplication");
  ASSERT_FALSE(closes.empty());
  // The log records one container dropped by that close.
  EXPECT_EQ(closes.back()["dropped"], "1");
  // A non-empty report here is expected, because the container was never closed by its own call.
  EXPECT_NE(testsupport::CloseProblems(testsupport::ReadCallLog(keys)), "");
}

TEST_F(SoftKey, PinRetriesLockAndReset) {
  Path p = OpenA(false);
  ULONG retry = 0;
  EXPECT_EQ(Verify(p.app, "00000000", &retry), SAR_PIN_INCORRECT);
  // A wrong PIN takes one attempt, leaving 5, so the full count is 6.
  EXPECT_EQ(retry, 5u);
  EXPECT_EQ(Verify(p.app, kPinA, &retry), SAR_OK);
  // A correct PIN resets the count to 6.
  EXPECT_EQ(retry, 6u);
  std::string pin = kPinA;
  // Only the user PIN type is accepted; the admin type is refused before any PIN check.
  EXPECT_EQ(skf->VerifyPIN(p.app, kAdminPin, pin.data(), &retry), SAR_USER_TYPE_INVALID);
  EXPECT_EQ(skf->VerifyPIN(p.app, kUserPin, nullptr, &retry), SAR_INVALIDPARAMERR);
  // Trace: the count is 6 after the success above, and left goes 5, 4, … 0. That is six wrong
  // attempts, and the check of 0 happens before the break.
  for (ULONG left = 5;; --left) {
    EXPECT_EQ(Verify(p.app, "wrong-pin", &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, left);
    if (left == 0) break;
  }
  // Once locked, even the right PIN is refused, and the count stays 0.
  EXPECT_EQ(Verify(p.app, kPinA, &retry), SAR_PIN_LOCKED);
  EXPECT_EQ(retry, 0u);
  Close(p);
  // The count lives on the key, not in the loaded library.
  Load();
  p = OpenA(false);
  EXPECT_EQ(Verify(p.app, kPinA), SAR_PIN_LOCKED);
  // The tool sets a new PIN and clears the lock, so the old kPinA is merely incorrect now.
  ASSERT_EQ(keys.Tool("set-pin SoftKey-A APP --pin 24681357"), 0);
  EXPECT_EQ(Verify(p.app, kPinA, &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(Verify(p.app, "24681357", &retry), SAR_OK);
  Close(p);
  // The PIN never reaches the log, nor the state file in the clear.
  EXPECT_EQ(FileBytes(keys.home() / "calls.log").find("24681357"), std::string::npos);
  EXPECT_EQ(FileBytes(keys.home() / "softkey.json").find("24681357"), std::string::npos);
}

TEST_F(SoftKey, ChangePinCountsTheOldPinAndKeepsTheNewOneHashed) {
  Path p = OpenA(false);
  // The PINs are taken by value so that data() gives the mutable char* ChangePIN takes.
  auto change = [&](std::string oldPin, std::string newPin, ULONG* retry) {
    return skf->ChangePIN(p.app, kUserPin, oldPin.data(), newPin.data(), retry);
  };
  ULONG retry = 99;
  EXPECT_EQ(change("wrong-pin", "13572468", &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 5u);  // the wrong old PIN cost an attempt
  // The failed change installed nothing, so the new PIN is still wrong.
  EXPECT_EQ(Verify(p.app, "13572468"), SAR_PIN_INCORRECT);
  EXPECT_EQ(change(kPinA, "13572468", &retry), SAR_OK);
  // A successful change checks the old PIN first, and that check restores the count to 6.
  EXPECT_EQ(retry, 6u);
  EXPECT_EQ(Verify(p.app, kPinA), SAR_PIN_INCORRECT);
  EXPECT_EQ(Verify(p.app, "13572468", &retry), SAR_OK);
  std::string pin = "13572468";
  EXPECT_EQ(skf->ChangePIN(p.app, kAdminPin, pin.data(), pin.data(), &retry), SAR_USER_TYPE_INVALID);
  // A null new PIN is a parameter error.
  EXPECT_EQ(skf->ChangePIN(p.app, kUserPin, pin.data(), nullptr, &retry), SAR_INVALIDPARAMERR);
  // Six failed changes use up all six attempts counted since the success above. The return codes
  // are not checked, only the lock that follows.
  for (int i = 0; i < 6; ++i) change("wrong-pin", "00000000", &retry);
  // Locked, the change is refused even with the right old PIN.
  EXPECT_EQ(change("13572468", "00000000", &retry), SAR_PIN_LOCKED);
  Close(p);
  EXPECT_EQ(FileBytes(keys.home() / "calls.log").find("13572468"), std::string::npos);
  EXPECT_EQ(FileBytes(keys.home() / "softkey.json").find("13572468"), std::string::npos);
}

TEST_F(SoftKey, LoginBelongsToOneApplicationHandle) {
  Path loggedIn = OpenA(true);
  // A second, separate connection to the same device and application; the login on the first
  // handle does not reach it.
  Path other = OpenA(false);
  uint8_t digest[32] = {1};
  ECCSIGNATUREBLOB sig;
  EXPECT_EQ(skf->ECCSignData(other.con, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf->ECCSignData(loggedIn.con, digest, 32, &sig), SAR_OK);
  // Only a 32-byte digest is accepted, even when logged in.
  EXPECT_EQ(skf->ECCSignData(loggedIn.con, digest, 31, &sig), SAR_INVALIDPARAMERR);
  // A wrong PIN logs the handle out.
  EXPECT_EQ(Verify(loggedIn.app, "00000000"), SAR_PIN_INCORRECT);
  // A wrong PIN logged the handle out, so signing fails until the next correct verification.
  EXPECT_EQ(skf->ECCSignData(loggedIn.con, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  Close(loggedIn);
  Close(other);
  // Reopened, the application is logged out again.
  Path again = OpenA(false);
  // A fresh open starts logged out; login is not stored on the key.
  EXPECT_EQ(skf->ECCSignData(again.con, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  Close(again);
  EXPECT_EQ(testsupport::CloseProblems(testsupport::ReadCallLog(keys), true), "");
}

TEST_F(SoftKey, ExportsTheCertificatesAndPublicKeysOfEachPair) {
  Path p = OpenA(false);
  // sign=1 selects the signing pair and 0 the encryption pair; both must match the fixture's
  // certificates.
  for (BOOL sign : {1, 0}) {
    std::string name = sign ? "A-sign" : "A-encrypt";
    ULONG len = 0;
    // A null buffer asks only for the certificate's length.
    ASSERT_EQ(skf->ExportCertificate(p.con, sign, nullptr, &len), SAR_OK);
    std::string der(len, '\0');
    ASSERT_EQ(skf->ExportCertificate(p.con, sign, reinterpret_cast<BYTE*>(der.data()), &len), SAR_OK);
    EXPECT_EQ(der, keys.Der(name));

    // The blob holds the certificate's public key, each coordinate in the last 32 bytes.
    ECCPUBLICKEYBLOB blob;
    len = sizeof blob;
    ASSERT_EQ(skf->ExportPublicKey(p.con, sign, reinterpret_cast<BYTE*>(&blob), &len), SAR_OK);
    // 4 bytes of BitLen plus two 64-byte coordinate fields is 132 bytes.
    EXPECT_EQ(len, 132u);
    EXPECT_EQ(blob.BitLen, 256u);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
    ASSERT_TRUE(cert);
    const ASN1_BIT_STRING* point = X509_get0_pubkey_bitstr(cert);
    // 65 bytes is the uncompressed point: one format byte, then 32 bytes of X and 32 of Y, which
    // is why the offsets below are 1 and 33.
    ASSERT_EQ(point->length, 65);
    EXPECT_EQ(std::memcmp(blob.XCoordinate + 32, point->data + 1, 32), 0);
    EXPECT_EQ(std::memcmp(blob.YCoordinate + 32, point->data + 33, 32), 0);
    // The first half of each 64-byte field stays zero, because a 256-bit coordinate is
    // right-aligned.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.XCoordinate), 32), std::string(32, '\0'));
    X509_free(cert);
    // One byte short of 132 is refused.
    len = 131;
    EXPECT_EQ(skf->ExportPublicKey(p.con, sign, reinterpret_cast<BYTE*>(&blob), &len), SAR_BUFFER_TOO_SMALL);
  }
  Close(p);
  // An empty container has neither.
  DEVHANDLE dev = Connect("SoftKey-B");
  HAPPLICATION app = OpenApp(dev);
  HCONTAINER con = OpenContainer(app, "Empty");
  ULONG len = 4096;
  std::vector<BYTE> buffer(len);
  // The Empty container on B has no certificate and no public key, so both exports give SAR_FAIL.
  EXPECT_EQ(skf->ExportCertificate(con, 1, buffer.data(), &len), SAR_FAIL);
  len = 132;
  EXPECT_EQ(skf->ExportPublicKey(con, 0, buffer.data(), &len), SAR_FAIL);
  Close({dev, app, con});
}

TEST_F(SoftKey, SignsTheDigestAsGivenAndOpenSslVerifies) {
  Path p = OpenA(true);
  uint8_t digest[32];
  // A fixed digest (i*7+3), so any failure can be repeated.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i * 7 + 3);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf->ECCSignData(p.con, digest, 32, &sig), SAR_OK);
  Close(p);
  // r and s are right-aligned in 64-byte fields, so their first 32 bytes are zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sig.r), 32), std::string(32, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sig.s), 32), std::string(32, '\0'));

  auto verify = [&](const std::string& key) {
    return testsupport::VerifyDigestSignature(sig.r, sig.s, digest, keys.PublicKeyPem(key), dir.path());
  };
  testsupport::CommandResult good = verify("A-sign");
  EXPECT_EQ(good.exitCode, 0) << good.output;
  EXPECT_NE(good.output.find("Signature Verified Successfully"), std::string::npos);
  // The encryption key's certificate does not verify the signature, which shows the signing key
  // was used.
  EXPECT_NE(verify("A-encrypt").exitCode, 0);  // signed with the signing key only
}

TEST_F(SoftKey, DecryptsWhatOpenSslEncryptedInBothCallingForms) {
  std::string secret = "0123456789ABCDEF";
  testsupport::WriteFile(dir / "secret.bin", secret);
  auto encrypt = [&](const std::string& key) {
    std::string out = (dir / "ct.der").string();
    // openssl encrypts to the certificate's public key; the DER it writes is then converted to the
    // device's cipher blob.
    EXPECT_EQ(testsupport::RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + ShellQuote(keys.PublicKeyPem(key)) +
                                      " -in " + ShellQuote((dir / "secret.bin").string()) + " -out " + ShellQuote(out))
                  .exitCode,
              0);
    auto blob = sm2test::DerToCipherBlob(FileBytes(out));
    EXPECT_TRUE(blob);
    // On a failed conversion the EXPECT has already recorded the failure. The 256 zero bytes keep
    // the reinterpret_cast below pointing at real storage.
    return blob.value_or(std::vector<uint8_t>(256));
  };
  std::vector<uint8_t> blob = encrypt("A-encrypt");
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  Path p = OpenA(false);
  BYTE plain[256];
  ULONG len = sizeof plain;
  // Decrypting needs a login, like signing.
  EXPECT_EQ(skf->Decrypt4(p.con, cipher, plain, &len), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Verify(p.app, kPinA), SAR_OK);
  ASSERT_EQ(skf->Decrypt4(p.con, cipher, plain, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), secret);
  len = sizeof plain;
  // The five-argument form with the extra value 2 must give the same plaintext. The log checks
  // below show that this is the call logged as SoftKey_ECCDecryptEx.
  ASSERT_EQ(skf->Decrypt5(p.con, 2, cipher, plain, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), secret);
  // The plaintext is 16 bytes, so 15 is refused and the needed length comes back.
  len = 15;
  EXPECT_EQ(skf->Decrypt4(p.con, cipher, plain, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  // Not for the signing key's certificate, and not when tampered with.
  std::vector<uint8_t> forSigning = encrypt("A-sign");
  len = sizeof plain;
  EXPECT_EQ(skf->Decrypt4(p.con, reinterpret_cast<ECCCIPHERBLOB*>(forSigning.data()), plain, &len), SAR_FAIL);
  // A single flipped bit inside the blob must make decryption fail rather than return altered
  // plaintext.
  blob[140] ^= 1;
  EXPECT_EQ(skf->Decrypt4(p.con, cipher, plain, &len), SAR_FAIL);
  Close(p);
  auto calls = testsupport::CallsOf(testsupport::ReadCallLog(keys), "SoftKey_ECCDecryptEx");
  // Only the Decrypt5 call is logged under this name. Its extra and cipher length fields show the
  // 2 passed and the 16-byte secret.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["extra"], "2");
  EXPECT_EQ(calls[0]["cipherlen"], "16");
}

TEST_F(SoftKey, FilesWithRights) {
  Path p = OpenA(false);
  std::string seal = "seal.dat", userOnly = "private", missing = "missing";
  EXPECT_EQ(skf->CreateFile(p.app, seal.data(), 5, kSecureAnyone, kSecureAnyone), SAR_OK);
  // Creating the same name again is refused, not treated as a reopen.
  EXPECT_EQ(skf->CreateFile(p.app, seal.data(), 5, kSecureAnyone, kSecureAnyone), SAR_FILE_ALREADY_EXIST);
  std::string tooLong(32, 'n'), empty;
  // A 32-character name and an empty name are both refused with SAR_NAMELENERR.
  EXPECT_EQ(skf->CreateFile(p.app, tooLong.data(), 5, kSecureAnyone, kSecureAnyone), SAR_NAMELENERR);
  EXPECT_EQ(skf->CreateFile(p.app, empty.data(), 5, kSecureAnyone, kSecureAnyone), SAR_NAMELENERR);
  BYTE data[] = {'h', 'e', 'l', 'l', 'o', '!'};
  // The size fixed at creation is 5, so writing 6 bytes from offset 0 is refused.
  EXPECT_EQ(skf->WriteFile(p.app, seal.data(), 0, data, 6), SAR_INVALIDPARAMERR);  // beyond its size
  EXPECT_EQ(skf->WriteFile(p.app, seal.data(), 0, data, 5), SAR_OK);
  EXPECT_EQ(skf->WriteFile(p.app, missing.data(), 0, data, 5), SAR_FILE_NOT_EXIST);

  FILEATTRIBUTE info;
  ASSERT_EQ(skf->GetFileInfo(p.app, seal.data(), &info), SAR_OK);
  EXPECT_STREQ(info.FileName, "seal.dat");
  EXPECT_EQ(info.FileSize, 5u);
  EXPECT_EQ(info.ReadRights, kSecureAnyone);
  EXPECT_EQ(skf->GetFileInfo(p.app, missing.data(), &info), SAR_FILE_NOT_EXIST);
  BYTE out[8] = {};
  ULONG len = sizeof out;
  // Reading 8 bytes from offset 1 of a 5-byte file gives only the 4 that exist, and len reports 4.
  ASSERT_EQ(skf->ReadFile(p.app, seal.data(), 1, 8, out, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "ello");

  // Rights of the user: only after the PIN, on this application handle.
  EXPECT_EQ(skf->CreateFile(p.app, userOnly.data(), 3, kSecureUser, kSecureUser), SAR_OK);
  // User rights need a login on this application handle, for reads as well as writes.
  EXPECT_EQ(skf->WriteFile(p.app, userOnly.data(), 0, data, 3), SAR_USER_NOT_LOGGED_IN);
  len = sizeof out;
  EXPECT_EQ(skf->ReadFile(p.app, userOnly.data(), 0, 3, out, &len), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Verify(p.app, kPinA), SAR_OK);
  EXPECT_EQ(skf->WriteFile(p.app, userOnly.data(), 0, data, 3), SAR_OK);
  // Both files are listed in creation order: "seal.dat", "private", then a final terminator,
  // 8+1+7+1+1 = 18 bytes.
  EXPECT_EQ(List([&](LPSTR l, ULONG* s) { return skf->EnumFiles(p.app, l, s); }),
            std::string("seal.dat\0private\0\0", 18));
  Close(p);

  // Files outlive the load, and the tool sees them.
  Load();
  // After a reload the tool reads the file back from the state; it holds the 5 bytes written,
  // "hello".
  ASSERT_EQ(keys.Tool("get-file SoftKey-A APP seal.dat --out " + ShellQuote((dir / "got").string())), 0);
  EXPECT_EQ(FileBytes(dir / "got"), "hello");
  p = OpenA(false);
  // The reopened handle is not logged in, so the user-only file cannot be deleted.
  EXPECT_EQ(skf->DeleteFile(p.app, userOnly.data()), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf->DeleteFile(p.app, seal.data()), SAR_OK);
  // A second delete finds nothing.
  EXPECT_EQ(skf->DeleteFile(p.app, seal.data()), SAR_FILE_NOT_EXIST);
  Close(p);
}

TEST_F(SoftKey, ForcedResultsAndModes) {
  // Rules go to a force file in the home directory; the trailing count limits the first rule to
  // the second matching call.
  keys.Force("SKF_OpenApplication 0x0A000001 2   # the second call only");
  keys.Force("SKF_EnumDev unterminated");
  keys.Force("SKF_ExportCertificate oversize");
  keys.Force("SKF_EnumContainer 7");
  std::string list(64, '\x7f');
  ULONG size = 0;
  // "unterminated" leaves off both trailing zeros: 21 becomes 19.
  ASSERT_EQ(skf->EnumDev(1, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 19u);
  ASSERT_EQ(skf->EnumDev(1, list.data(), &size), SAR_OK);
  // Byte 20 is still the 0x7f fill, so nothing was written past the 19 reported bytes.
  EXPECT_EQ(list.substr(0, 20), std::string("SoftKey-A\0SoftKey-B\x7f", 20));

  DEVHANDLE dev = Connect("SoftKey-A");
  HAPPLICATION app1 = OpenApp(dev), app2 = nullptr;
  char name[] = "APP";
  // Only the second OpenApplication gets the forced code, which the test expects to be SAR_FAIL;
  // the first and third succeed.
  EXPECT_EQ(skf->OpenApplication(dev, name, &app2), SAR_FAIL);
  HAPPLICATION app3 = OpenApp(dev);
  // The forced value 7 comes back as the return code of EnumContainer itself.
  EXPECT_EQ(skf->EnumContainer(app1, nullptr, &size), 7u);
  HCONTAINER con = OpenContainer(app1, "SM2-A");
  ULONG len = 4096;
  std::vector<BYTE> cert(len);
  ASSERT_EQ(skf->ExportCertificate(con, 1, cert.data(), &len), SAR_OK);
  // "oversize" makes the export report 4196 bytes for a 4096-byte buffer.
  EXPECT_EQ(len, 4196u);
  Close({dev, app1, con});
  // Disconnecting the device also dropped app3, which was never closed itself.
  EXPECT_EQ(skf->CloseApplication(app3), SAR_INVALIDHANDLEERR);  // dropped with its device

  // Rules are read at every call: an empty file switches them off.
  testsupport::WriteFile(keys.home() / "force", "");
  ASSERT_EQ(skf->EnumDev(1, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 21u);
}

TEST_F(SoftKey, CallLogRecordsLoadsCallsAndOpenHandles) {
  Path p = OpenA(true);
  Close(p);
  // Destroying the functions writes the "unload" entry, which ends the log.
  skf.reset();
  std::vector<testsupport::LoggedCall> log = testsupport::ReadCallLog(keys);
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log.front().function, "load");
  EXPECT_EQ(log.back().function, "unload");
  // "open" counts live handles; 0 at unload means every handle was closed.
  EXPECT_EQ(log.back()["open"], "0");
  EXPECT_EQ(log[1].function, "SKF_ConnectDev");
  EXPECT_EQ(log[1]["name"], "SoftKey-A");
  // Return codes are logged as 0x plus eight hex digits.
  EXPECT_EQ(log[1]["rc"], "0x00000000");
  EXPECT_EQ(log[1]["open"], "1");
  std::string dev = log[1]["dev"];
  // The device handle logged at connect appears again in the next call, which links entries about
  // the same handle.
  EXPECT_EQ(log[2]["dev"], dev);  // SKF_OpenApplication on it
  auto verify = testsupport::CallsOf(log, "SKF_VerifyPIN");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0]["type"], "1");
  // The VerifyPIN entry has the PIN type and the count after success, and no PIN.
  EXPECT_EQ(verify[0]["retry"], "6");
  EXPECT_EQ(testsupport::CloseProblems(log), "");
  // Switched off, nothing more is written.
  std::filesystem::remove(keys.home() / "calls.log");
  Load();
  Close(OpenA(false));
  EXPECT_FALSE(std::filesystem::exists(keys.home() / "calls.log"));
}

TEST_F(SoftKey, AMissingFolderHasNoKeyAndABrokenStateServesNothing) {
  skf.reset();
  // A home folder that does not exist gives an empty device list (just the two terminators) rather
  // than an error.
  skf = std::make_unique<sm2test::SkfFunctions>(testsupport::SoftKeyLibrary(), (dir / "nowhere").string());
  ULONG size = 0;
  EXPECT_EQ(skf->EnumDev(1, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 2u);
  // Load returns to the fixture's home before the state file there is broken on purpose.
  Load();
  // In order: JSON cut short, a top-level array, an unknown format number, and a file whose data
  // cannot be taken. Each one makes EnumDev fail outright.
  for (const char* broken :
       {"{", "[]", R"({"format": 2})",
        R"({"format": 1, "devices": [{"name": "K", "applications": [{"files": [{"data": "@"}]}]}]})"}) {
    testsupport::WriteFile(keys.home() / "softkey.json", broken);
    EXPECT_EQ(skf->EnumDev(1, nullptr, &size), SAR_FAIL) << broken;
  }
  // The tool also refuses the last broken state, with exit code 1.
  EXPECT_EQ(keys.Tool("list"), 1);
}

TEST_F(SoftKey, UnpluggedWhileConnected) {
  Path p = OpenA(true);
  ASSERT_EQ(keys.Tool("unplug SoftKey-A"), 0);
  uint8_t digest[32] = {};
  ECCSIGNATUREBLOB sig;
  // The handles are still open, but the key reports the device as removed once it is unplugged.
  EXPECT_EQ(skf->ECCSignData(p.con, digest, 32, &sig), SAR_DEVICE_REMOVED);
  // Closing works on handles of an unplugged device, and the log shows no leftovers.
  Close(p);  // closing still works
  EXPECT_EQ(testsupport::CloseProblems(testsupport::ReadCallLog(keys), true), "");
}

TEST_F(SoftKey, RsaContainerExportsItsPairsAndSignsWhatItIsGiven) {
  // Not logged in: exports need no PIN.
  Path p = OpenA(false, "RSA-A");
  for (BOOL sign : {1, 0}) {
    std::string name = sign ? "A-rsa-sign" : "A-rsa-encrypt";
    std::vector<BYTE> der(4096);
    ULONG len = static_cast<ULONG>(der.size());
    ASSERT_EQ(skf->ExportCertificate(p.con, sign, der.data(), &len), SAR_OK);
    EXPECT_EQ(Text(der.data(), len), keys.Der(name));

    // The blob holds the certificate's modulus and exponent, big-endian.
    RSAPUBLICKEYBLOB blob;
    len = sizeof blob;
    ASSERT_EQ(skf->ExportPublicKey(p.con, sign, reinterpret_cast<BYTE*>(&blob), &len), SAR_OK);
    // 4 bytes of AlgID, 4 of BitLen, 256 of modulus and 4 of exponent make 268 bytes.
    EXPECT_EQ(len, 268u);
    EXPECT_EQ(blob.AlgID, 0x00010000u);
    EXPECT_EQ(blob.BitLen, 2048u);
    // 0x00010001, that is 65537, written as four big-endian bytes.
    EXPECT_EQ(Text(blob.PublicExponent, 4), std::string("\0\x01\0\x01", 4));
    const unsigned char* q = der.data();
    X509* cert = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
    ASSERT_TRUE(cert);
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(X509_get0_pubkey(cert), OSSL_PKEY_PARAM_RSA_N, &n), 1);
    unsigned char modulus[256];
    // Padding to 256 bytes lines up a modulus with leading zero bytes against the fixed-width blob
    // field.
    ASSERT_EQ(BN_bn2binpad(n, modulus, sizeof modulus), 256);
    EXPECT_EQ(Text(blob.Modulus, 256), Text(modulus, 256)) << name;
    BN_free(n);
    X509_free(cert);
    // One byte short is refused, and the needed 268 comes back.
    len = sizeof blob - 1;
    EXPECT_EQ(skf->ExportPublicKey(p.con, sign, reinterpret_cast<BYTE*>(&blob), &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 268u);
  }

  // The data is padded as it is given (here a DigestInfo) and signed with the signing key.
  std::string data = "RSA 签名 on the key";
  std::string info = Sha256DigestInfo(data);
  // RSASignData takes a mutable BYTE*, hence the const_cast. len goes in as the buffer size and
  // comes back as the signature length, and the bytes are kept only on SAR_OK.
  auto sign = [&](const std::string& input, ULONG& len) {
    BYTE signature[300] = {};
    ULONG rc = skf->RSASignData(p.con, reinterpret_cast<BYTE*>(const_cast<char*>(input.data())),
                                static_cast<ULONG>(input.size()), signature, &len);
    return std::make_pair(rc, Text(signature, rc == SAR_OK ? len : 0));
  };
  ULONG len = 256;
  EXPECT_EQ(sign(info, len).first, SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Verify(p.app, kPinA), SAR_OK);
  len = 255;
  // 255 is short of the 256-byte signature of a 2048-bit key, and the needed length comes back.
  EXPECT_EQ(sign(info, len).first, SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 256u);
  auto [rc, signature] = sign(info, len);
  ASSERT_EQ(rc, SAR_OK);
  ASSERT_EQ(signature.size(), 256u);
  // openssl hashes the data itself. It verifies because the device padded the DigestInfo built
  // from the same data.
  testsupport::CommandResult verified = OpensslVerify(dir.path(), data, signature, keys.PublicKeyPem("A-rsa-sign"));
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos);
  // The encryption key's certificate must not verify it.
  EXPECT_NE(OpensslVerify(dir.path(), data, signature, keys.PublicKeyPem("A-rsa-encrypt")).exitCode, 0);
  EXPECT_EQ(sign(info, len).second, signature);  // PKCS #1 v1.5 is deterministic

  // At most the modulus length less 11 bytes; an SM2 signature needs an SM2 key.
  len = 256;
  EXPECT_EQ(sign(std::string(245, 'x'), len).first, SAR_OK);
  EXPECT_EQ(sign(std::string(246, 'x'), len).first, SAR_INDATALENERR);
  // Empty input is a parameter error, not a length error.
  EXPECT_EQ(sign("", len).first, SAR_INVALIDPARAMERR);
  uint8_t digest[32] = {};
  ECCSIGNATUREBLOB sm2;
  // An SM2 signature from this RSA container fails.
  EXPECT_EQ(skf->ECCSignData(p.con, digest, 32, &sm2), SAR_FAIL);
  Close(p);
  p = OpenA(true);
  // The SM2 container, though logged in, has no RSA key to sign with.
  EXPECT_EQ(sign(info, len).first, SAR_KEYNOTFOUNTERR);
  Close(p);
  EXPECT_EQ(testsupport::CloseProblems(testsupport::ReadCallLog(keys), true), "");
}

TEST_F(SoftKey, GeneratesAnRsaSigningPairAndImportsItsCertificate) {
  DEVHANDLE dev = Connect("SoftKey-B");
  HAPPLICATION app = OpenApp(dev);
  HCONTAINER con = OpenContainer(app, "Empty");
  RSAPUBLICKEYBLOB blob;
  // Generating a key needs a login.
  EXPECT_EQ(skf->GenRSAKeyPair(con, 2048, &blob), SAR_USER_NOT_LOGGED_IN);
  // B's user PIN.
  ASSERT_EQ(Verify(app, "87654321"), SAR_OK);
  // 1536 bits is refused with a modulus error, while 2048 is accepted below.
  EXPECT_EQ(skf->GenRSAKeyPair(con, 1536, &blob), SAR_MODULUSLENERR);
  ASSERT_EQ(skf->GenRSAKeyPair(con, 2048, &blob), SAR_OK);
  EXPECT_EQ(blob.AlgID, 0x00010000u);
  EXPECT_EQ(blob.BitLen, 2048u);
  RSAPUBLICKEYBLOB exported;
  ULONG len = sizeof exported;
  ASSERT_EQ(skf->ExportPublicKey(con, 1, reinterpret_cast<BYTE*>(&exported), &len), SAR_OK);
  // The exported blob matches the one generation returned, byte for byte.
  EXPECT_EQ(std::memcmp(&exported, &blob, sizeof blob), 0);

  // The new key signs, and its blob verifies the signature.
  std::string data = "a fresh key";
  std::string info = Sha256DigestInfo(data);
  BYTE signature[256];
  len = sizeof signature;
  ASSERT_EQ(
      skf->RSASignData(con, reinterpret_cast<BYTE*>(info.data()), static_cast<ULONG>(info.size()), signature, &len),
      SAR_OK);
  // WriteBlobKey builds the PEM from the blob alone, so this verification also checks the blob's
  // modulus and exponent.
  WriteBlobKey(blob, dir / "fresh.pem");
  testsupport::CommandResult verified = OpensslVerify(dir.path(), data, Text(signature, len), dir / "fresh.pem");
  EXPECT_EQ(verified.exitCode, 0) << verified.output;

  // A certificate goes in whole or not at all; the key does not judge whose it is.
  std::vector<BYTE> out(4096);
  len = static_cast<ULONG>(out.size());
  // Generating the pair put no certificate in the container.
  EXPECT_EQ(skf->ExportCertificate(con, 1, out.data(), &len), SAR_FAIL);
  std::string der = keys.Der("A-rsa-sign");
  std::string longer = der + "x";
  std::string garbage = "not a certificate";
  // A certificate with one byte appended and bytes that are not a certificate are both refused.
  // The length must match the DER exactly.
  for (std::string* bad : {&longer, &garbage}) {
    EXPECT_EQ(skf->ImportCertificate(con, 1, reinterpret_cast<BYTE*>(bad->data()), static_cast<ULONG>(bad->size())),
              SAR_INVALIDPARAMERR);
  }
  // A's certificate, whose key differs from the new one, is still accepted.
  ASSERT_EQ(skf->ImportCertificate(con, 1, reinterpret_cast<BYTE*>(der.data()), static_cast<ULONG>(der.size())),
            SAR_OK);
  len = static_cast<ULONG>(out.size());
  ASSERT_EQ(skf->ExportCertificate(con, 1, out.data(), &len), SAR_OK);
  EXPECT_EQ(Text(out.data(), len), der);
  len = static_cast<ULONG>(out.size());
  // Only the signing slot received a certificate; the encryption slot stays empty.
  EXPECT_EQ(skf->ExportCertificate(con, 0, out.data(), &len), SAR_FAIL);
  Close({dev, app, con});

  // A container of SM2 keys takes no RSA key.
  dev = Connect("SoftKey-B");
  app = OpenApp(dev);
  ASSERT_EQ(Verify(app, "87654321"), SAR_OK);
  con = OpenContainer(app, "SM2-B");
  // The container already holds SM2 keys, so it refuses an RSA pair.
  EXPECT_EQ(skf->GenRSAKeyPair(con, 1024, &blob), SAR_KEYUSAGEERR);
  Close({dev, app, con});
  EXPECT_EQ(testsupport::CloseProblems(testsupport::ReadCallLog(keys), true), "");
  // The tool's listing marks the Empty container as RSA now.
  EXPECT_NE(testsupport::RunCommand(ShellQuote(testsupport::SoftKeyTool()) + " --home " +
                                    ShellQuote(keys.home().string()) + " list")
                .output.find("container Empty (RSA)"),
            std::string::npos);
}
