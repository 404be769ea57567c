// The device side of opening SM2 envelopes: the PIN cache, the key configuration's decrypt
// function and calling forms, keys that are missing, refuse or misbehave; and what the encrypting
// exports refuse. After every case the device library's own log shows nothing left open.
#include "signing/frame/errors.h"
#include "signing/skf/key_login.h"
#include "tests/signing/sm2ops/envelope_fixture.h"

using namespace sablin;
using namespace sm2test;
using testsupport::CallsOf;
using testsupport::ReadCallLog;

// One envelope, made for B's encryption key, is opened again and again while the `dialogs` counter
// and the shared cache are watched. The first open asks once and caches B's PIN together with B's
// certificate, and the second open reuses them. After the key's PIN changes, the cached PIN is
// tried without a dialog, fails with kVerifyPin and is cleared. Later, a PIN cached for A's
// signing certificate sits in the cache while B's envelope is opened.
TEST_F(Sm2Envelopes, ThePinCacheIsSharedAndKeptAsTheDialogAndTheKeyDecide) {
  const std::string envelope = Encrypt("cached");
  EXPECT_EQ(Decrypt(envelope), "cached");
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(Cache(), kPinB);
  EXPECT_EQ(sablin::skf::CallerPinCache().certificate, keys.Base64("B-encrypt"));
  EXPECT_EQ(Decrypt(envelope), "cached");  // no dialog
  EXPECT_EQ(dialogs, 1);
  // The key's PIN changes: the cached one is refused and forgotten.
  ASSERT_EQ(keys.Tool("set-pin SoftKey-B APP --pin 11112222"), 0);
  EXPECT_EQ(Decrypt(envelope), std::to_string(err::kVerifyPin));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(Cache(), "");
  // A PIN cached for another certificate is neither used nor dropped by a cancelled dialog.
  ASSERT_TRUE(OpenSigning("A-sign"));
  // Logging in to A's signing certificate asks once, which makes dialog 2. It leaves kPinA in the
  // cache, tied to a certificate other than B's.
  SM2SignFinal();
  typed = "";
  EXPECT_EQ(Decrypt(envelope), std::to_string(err::kVerifyPin));
  EXPECT_EQ(dialogs, 3);
  EXPECT_EQ(Cache(), kPinA);
  typed = "11112222";
  EXPECT_EQ(Decrypt(envelope), "cached");
  // A login that succeeds with a typed PIN puts that PIN in the cache, in place of A's.
  EXPECT_EQ(Cache(), "11112222");
  EXPECT_EQ(CloseProblems(), "");
}

// Each case writes the decrypt function name and the calling-form number into the key
// configuration, then opens the same envelope. A call log records whether the device library was
// loaded and which extra argument the five-argument form received.
TEST_F(Sm2Envelopes, TheKeyConfigurationNamesTheDecryptFunctionAndItsCallingForm) {
  const std::string envelope = Encrypt("forms");
  struct Case {
    const char* function;
    const char* number;
    int32_t error;      // 0: opens
    const char* extra;  // the extra argument the five-argument form passed
    // When this is false, the configuration was refused before any library load. Bad numbers are
    // refused that way, while an unknown or empty function name fails only after the library is
    // loaded.
    bool loads;
  } cases[] = {
      {"SoftKey_ECCDecrypt", "41", 0, "", true},
      {"SoftKey_ECCDecrypt", " 49 ", 0, "", true},
      {"SoftKey_ECCDecryptEx", "52", 0, "2", true},
      {"SoftKey_ECCDecryptEx", "51", 0, "1", true},
      {"SoftKey_ECCDecrypt", "31", err::kLoadLibrary, nullptr, false},
      {"SoftKey_ECCDecrypt", "61", err::kLoadLibrary, nullptr, false},
      {"SoftKey_ECCDecrypt", "-41", err::kLoadLibrary, nullptr, false},
      {"SoftKey_ECCDecrypt", "", err::kLoadLibrary, nullptr, false},
      {"SoftKey_ECCDecrypt", "four", err::kLoadLibrary, nullptr, false},
      {"NoSuchFunction", "41", err::kLoadLibrary, nullptr, true},
      {"", "41", err::kLoadLibrary, nullptr, true},
  };
  // The config edits build on each other, but every case rewrites both keys, so no setting leaks
  // from one case into the next. The log restarts for each case, so the load check sees only this
  // case's calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.number);
    EditConfig("sm2decrypt", c.function);
    EditConfig("parameternumber", c.number);
    keys.StartCallLog();
    // The result is either the decrypted text or the error code written as a decimal string. For
    // example, a refused number gives std::to_string(err::kLoadLibrary).
    EXPECT_EQ(Decrypt(envelope), c.error ? std::to_string(c.error) : "forms");
    auto log = ReadCallLog(keys);
    EXPECT_EQ(!CallsOf(log, "load").empty(), c.loads);
    // Only the successful cases have a non-null `extra`. For those, the named function must appear
    // exactly once, with "52" passing "2" and "51" passing "1".
    if (c.extra) {
      auto calls = CallsOf(log, c.function);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0]["extra"], c.extra);
    }
    EXPECT_EQ(CloseProblems(), "");
  }
  // Across all eleven cases only one PIN dialog appears.
  EXPECT_EQ(dialogs, 1);
}

// Each case first restores the saved configuration, plugs both keys back in and deletes the force
// file, so one case's damage does not carry into the next. It then applies its own fault and
// expects one error code.
TEST_F(Sm2Envelopes, KeysAndLibrariesThatDoNotServe) {
  const std::string envelope = Encrypt("served");
  // The configuration is read once, before any case edits it, so every case and the locked-PIN
  // check at the end start from the same text.
  const std::string config = testsupport::ReadFile(keys.config());
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int32_t error;
  } cases[] = {
      {"no key type for the provider", [&] { EditConfig("cspname", "Another CSP"); }, err::kLoadLibrary},
      {"a key configuration that is not XML", [&] { testsupport::WriteFile(keys.config(), "<KeyConfig"); },
       err::kLoadLibrary},
      {"a library that is not there", [&] { EditConfig("gmdll", Path("missing.so")); }, err::kLoadLibrary},
      {"a library without the decrypt function",
       [&] { EditConfig("gmdll", testsupport::SoftKeyLibraryWithout("SoftKey_ECCDecrypt")); }, err::kLoadLibrary},
      {"the recipient's key pulled out", [&] { keys.Tool("unplug SoftKey-B"); }, err::kOpenContainer},
      {"no key plugged in",
       [&] {
         // With both keys out the failure is kEnumDevice, while with only B out it is
         // kOpenContainer. The error tells "no device at all" apart from "no container for this
         // recipient".
         keys.Tool("unplug SoftKey-A");
         keys.Tool("unplug SoftKey-B");
       },
       err::kEnumDevice},
      {"the key does not decrypt", [&] { keys.Force("SoftKey_ECCDecrypt 0x0A000001"); }, err::kOpenEnvelope},
      {"the key gives 15 bytes", [&] { keys.Force("SoftKey_ECCDecrypt short"); }, err::kOpenEnvelope},
      {"the key gives more than its buffer", [&] { keys.Force("SoftKey_ECCDecrypt oversize"); }, err::kOpenEnvelope},
      {"the key refuses the PIN", [&] { keys.Force("SKF_VerifyPIN 0x0A000024"); }, err::kVerifyPin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(keys.config(), config);
    keys.Tool("plug SoftKey-A");
    keys.Tool("plug SoftKey-B");
    std::filesystem::remove(keys.home() / "force");
    c.prepare();
    keys.StartCallLog();
    EXPECT_EQ(Decrypt(envelope), std::to_string(c.error));
    EXPECT_EQ(CloseProblems(), "");
  }
  // A key whose PIN is locked.
  testsupport::WriteFile(keys.config(), config);
  std::filesystem::remove(keys.home() / "force");
  // The PIN becomes 87654321 with a single retry allowed. The tool call must succeed, or the
  // checks that follow prove nothing.
  ASSERT_EQ(keys.Tool("set-pin SoftKey-B APP --pin 87654321 --retries 1"), 0);
  // The cache is emptied so the decrypt asks the dialog and uses `typed` instead of a PIN cached
  // by an earlier case.
  sablin::skf::ClearPinCache();
  typed = "00000000";
  EXPECT_EQ(Decrypt(envelope), std::to_string(err::kVerifyPin));
  typed = kPinB;
  // After the one allowed wrong PIN, this second attempt with kPinB also ends in kVerifyPin.
  EXPECT_EQ(Decrypt(envelope), std::to_string(err::kVerifyPin));
  EXPECT_EQ(CloseProblems(), "");
}

// Each refused input must leave `out` as it was, return -1 from the file form and create no
// out.env. Both export forms must report the same error code.
TEST_F(Sm2Envelopes, WhatTheEncryptingExportsRefuse) {
  const std::string b = keys.Base64("B-encrypt");
  Write("in.txt", "content");
  struct Case {
    const char* what;
    std::string content, certificate;
    int32_t error;
  } cases[] = {
      {"empty content", "", b, err::kParameter},
      {"no certificate", "x", "", err::kBase64ToBinary},
      {"a certificate that is not Base64", "x", "%%%", err::kBase64ToBinary},
      {"a certificate that is not X.509", "x", ToBase64("not a certificate"), err::kBase64ToBinary},
      {"an RSA certificate", "x", RsaCertificateBase64(), err::kBase64ToBinary},
      {"a compressed SM2 key", "x", CompressedKeyCertificateBase64("B-encrypt"), err::kBase64ToBinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "untouched";
    SM2EncryptEnvelop(c.content.c_str(), c.certificate.c_str(), out);
    EXPECT_EQ(GetErrorCode(), c.error);
    EXPECT_EQ(out, "untouched");
    // The file form reads in.txt, which always has content, so the empty-content case has no file
    // counterpart.
    if (c.content.empty()) continue;
    EXPECT_EQ(SM2EncryptEnvelopEx(Path("in.txt").c_str(), c.certificate.c_str(), Path("out.env").c_str(), out), -1);
    EXPECT_EQ(GetErrorCode(), c.error);
    // With an empty output path the file form still fails on the bad certificate and does not
    // touch `out`.
    EXPECT_EQ(SM2EncryptEnvelopEx(Path("in.txt").c_str(), c.certificate.c_str(), "", out), -1);
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(Exists("out.env"));
  }
  std::string out = "untouched";
  // Null content and a null certificate are reported as kParameter.
  SM2EncryptEnvelop(nullptr, nullptr, out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  // No random bytes: nothing is encrypted under a made-up key.
  platform::SetRandomFailureForTest(true);
  SM2EncryptEnvelop("x", b.c_str(), out);
  EXPECT_EQ(GetErrorCode(), err::kRandom);
  EXPECT_EQ(SM2EncryptEnvelopEx(Path("in.txt").c_str(), b.c_str(), Path("out.env").c_str(), out), -1);
  EXPECT_EQ(GetErrorCode(), err::kRandom);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(FileCount(), 1u);
  // The encrypting exports need no key device.
  EXPECT_TRUE(ReadCallLog(keys).empty());
}
