// SM2SignInit, SM2SignFinal, VerifyPin and ClearPin against two software keys, the PIN dialog
// answered by a script, and after every case the device library's own account of what is open.
#include <atomic>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/ui/served_caller.h"
#include "platform/ui/ui_bridge.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/skf/input_pin_dlg.h"
#include "signing/skf/key_login.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

using namespace sablin;
using testsupport::CallsOf;
using testsupport::CloseProblems;
using testsupport::ReadCallLog;

namespace {

using testsupport::kPinA;
using testsupport::kPinB;

// Fixture for the exported signing operations, which keep a global session and a caller PIN cache.
// The PIN dialog is answered by a script instead of a user.
class SignSession : public ::testing::Test {
 protected:
  void SetUp() override {
    keys.Use();
    // The global state is reset before the log starts, so no connection or cached PIN carries over
    // from an earlier test.
    ResetStateForTest();
    keys.StartCallLog();
    // The answerer reads `typed` each time a dialog appears, so a test changes what is typed
    // between calls. An empty `typed` rejects the dialog, which the operations report as a
    // cancelled PIN. Every dialog shown, answered or cancelled, increments `dialogs`.
    platform::ui::SetScriptedAnswerer(skf::kPinDialogKind, [this](QDialog& d) {
      ++dialogs;
      if (typed.empty()) {
        d.reject();
        return;
      }
      d.findChild<QLineEdit*>(QStringLiteral("pin"))->setText(QString::fromStdString(typed));
      QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    });
  }
  void TearDown() override {
    // Closes any connection a test left open before the answerer is removed.
    SM2SignFinal();
    // The answerer captures this fixture, so it must be unregistered before the fixture is
    // destroyed.
    platform::ui::SetScriptedAnswerer(skf::kPinDialogKind, nullptr);
    ResetStateForTest();
  }

  // A record as the certificate choice fills it for a fixture certificate ("A-sign", ...).
  CertInfoRecord Record(const std::string& name, const std::string& provider = testsupport::SoftKeys::kProvider) {
    std::string der = keys.Der(name);
    CertInfoRecord record{};
    // An EXPECT, so a fixture certificate that cannot be filled fails the test, but a record is
    // still returned.
    EXPECT_EQ(certs::FillCertInfoRecord(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()), provider,
                                        record),
              certs::FillResult::Filled);
    return record;
  }
  // The user PIN's retries left, as the tool lists them.
  std::string Retries(const char* device) {
    // Runs the keys' tool with this test's home and the "list" command, then reads its text
    // output.
    std::string list = testsupport::RunCommand(testsupport::ShellQuote(testsupport::SoftKeyTool()) + " --home " +
                                               testsupport::ShellQuote(keys.home().string()) + " list")
                           .output;
    size_t at = list.find(device);
    size_t pin = list.find("user PIN ", at);
    // Takes the word after "user PIN " (9 characters), which ends at the next space or newline.
    // For example, "user PIN 5 ..." gives "5", and a locked PIN gives "locked".
    return list.substr(pin + 9, list.find_first_of(" \n", pin + 9) - pin - 9);
  }
  size_t Loads() { return CallsOf(ReadCallLog(keys), "load").size(); }
  size_t Calls(const char* function) { return CallsOf(ReadCallLog(keys), function).size(); }
  // True while the global session holds a connection.
  bool Open() { return State().skfSession.connection != nullptr; }
  std::string Cache() { return std::string(sablin::skf::CallerPinCache().pin.view()); }

  testsupport::TempDir dir;
  testsupport::SoftKeys keys = testsupport::CopySoftKeys(dir.path());
  // Counts every dialog shown, whether answered or cancelled.
  std::atomic<int> dialogs = 0;
  // kPinA by default, so tests that use key A need no setup.
  std::string typed = kPinA;  // what the user types; empty: cancels
};

}  // namespace

TEST_F(SignSession, ThePinCacheServesItsOwnCertificateOnly) {
  CertInfoRecord a = Record("A-sign"), b = Record("B-sign");
  // A: asked, and cached.
  ASSERT_EQ(SM2SignInit("", &a), 0);
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(Open());
  // The `true` form is used while the session is still open after SM2SignInit.
  EXPECT_EQ(CloseProblems(ReadCallLog(keys), true), "");
  EXPECT_EQ(SM2SignFinal(), 0);
  EXPECT_FALSE(Open());
  EXPECT_EQ(Cache(), kPinA);
  EXPECT_EQ(sablin::skf::CallerPinCache().certificate, certs::FieldText(a.certificate));
  // A again: the cache, one SKF_VerifyPIN, no dialog.
  keys.StartCallLog();
  ASSERT_EQ(SM2SignInit("", &a), 0);
  SM2SignFinal();
  EXPECT_EQ(dialogs, 1);
  // The cached PIN is presented exactly once, and no dialog is shown.
  EXPECT_EQ(Calls("SKF_VerifyPIN"), 1u);
  // B: asked; its PIN replaces A's.
  typed = kPinB;
  // B's certificate differs from the cached one, so the cache is not used: the dialog asks and B's
  // PIN replaces A's.
  ASSERT_EQ(SM2SignInit("", &b), 0);
  SM2SignFinal();
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(Cache(), kPinB);
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  // ClearPin forgets it: B asks again.
  EXPECT_EQ(ClearPin(), 0);
  EXPECT_EQ(Cache(), "");
  EXPECT_EQ(sablin::skf::CallerPinCache().certificate, "");
  ASSERT_EQ(SM2SignInit("", &b), 0);
  EXPECT_EQ(dialogs, 3);
}

TEST_F(SignSession, RefusedCancelledAndWrongPins) {
  CertInfoRecord a = Record("A-sign");
  ASSERT_EQ(SM2SignInit("", &a), 0);
  SM2SignFinal();
  // The PIN changes on the key: the cached one is refused, costs a retry and is forgotten.
  ASSERT_EQ(keys.Tool("set-pin SoftKey-A APP --pin 11112222"), 0);
  keys.StartCallLog();
  // The refused cached PIN fails the call without showing a dialog: dialogs stays at 1.
  EXPECT_EQ(SM2SignInit("", &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  EXPECT_EQ(dialogs, 1);
  // One retry spent: a full count reads "6" (see the VerifyPin test).
  EXPECT_EQ(Retries("SoftKey-A"), "5");
  EXPECT_EQ(Cache(), "");
  EXPECT_FALSE(Open());
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  // Next time the dialog asks; cancelled, the cache stays as it was and nothing is left open.
  typed = "";
  keys.StartCallLog();
  EXPECT_EQ(SM2SignInit("", &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  EXPECT_EQ(dialogs, 2);
  // A cancelled dialog ends the call before any PIN reaches the key.
  EXPECT_EQ(Calls("SKF_VerifyPIN"), 0u);
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  // A wrong PIN typed: refused, the cache emptied.
  ASSERT_EQ(SM2SignInit("", &a), -1);  // cancelled again
  typed = "11112222";
  // The newly set PIN is typed and accepted.
  ASSERT_EQ(SM2SignInit("", &a), 0);
  SM2SignFinal();
  typed = kPinA;
  ClearPin();
  keys.StartCallLog();
  // kPinA is now the wrong PIN. It is asked for after ClearPin, refused, and not cached.
  EXPECT_EQ(SM2SignInit("", &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  EXPECT_EQ(Cache(), "");
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
}

TEST_F(SignSession, WhatSM2SignInitRefusesBeforeAndDuringTheSearch) {
  struct Case {
    const char* what;
    std::function<void(CertInfoRecord&)> prepare;
    int32_t error;
  } cases[] = {
      {"zeroed record", [](CertInfoRecord& r) { r = CertInfoRecord{}; }, err::kCertNotFound},
      {"encryption certificate", [this](CertInfoRecord& r) { r = Record("A-encrypt"); }, err::kCertNotForSigning},
      {"no such provider", [this](CertInfoRecord& r) { r = Record("A-sign", "Other CSP"); }, err::kLoadLibrary},
      {"no provider", [this](CertInfoRecord& r) { r = Record("A-sign", ""); }, err::kLoadLibrary},
      {"no key plugged in",
       [this](CertInfoRecord&) {
         keys.Tool("unplug SoftKey-A");
         keys.Tool("unplug SoftKey-B");
       },
       err::kEnumDevice},
      {"its key not plugged in", [this](CertInfoRecord&) { keys.Tool("unplug SoftKey-A"); }, err::kOpenContainer},
      {"an encryption certificate without key usage: the signing pair only",
       [this](CertInfoRecord& r) {
         r = Record("A-encrypt");
         // Usage -1 restricts SM2SignInit to the signing pair, where A-encrypt's certificate is
         // not found. The result is kOpenContainer, not kCertNotForSigning.
         r.usage = -1;
       },
       err::kOpenContainer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a reset state with both keys plugged back in, because earlier cases
    // unplug them.
    ResetStateForTest();
    keys.Tool("plug SoftKey-A");
    keys.Tool("plug SoftKey-B");
    keys.StartCallLog();
    // The record starts as "A-sign". prepare may replace it, zero it, or leave it and change the
    // keys instead.
    CertInfoRecord record = Record("A-sign");
    c.prepare(record);
    EXPECT_EQ(SM2SignInit("", &record), -1);
    EXPECT_EQ(GetErrorCode(), c.error);
    EXPECT_FALSE(Open());
    // Every refusal comes before the PIN dialog.
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
    // Errors decided from the record or its provider are reported before the device library is
    // loaded. kEnumDevice and kOpenContainer need the library loaded.
    if (c.error == err::kCertNotFound || c.error == err::kCertNotForSigning || c.error == err::kLoadLibrary) {
      EXPECT_EQ(Loads(), 0u);
    }
  }
  // A null record is checked separately, and is refused as a parameter error.
  EXPECT_EQ(SM2SignInit("", nullptr), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
}

TEST_F(SignSession, DeviceLibrariesThatDoNotServe) {
  testsupport::TempDir other;
  testsupport::WriteFile(other / "text.so", "not a library");
  struct Case {
    std::string library;
    bool verifyPinWorks;  // VerifyPin needs no signing function
  } cases[] = {
      {"", false},
      {(other / "missing.so").string(), false},
      {(other / "text.so").string(), false},
      {testsupport::SoftKeyLibraryWithout("SKF_VerifyPIN"), false},
      {testsupport::SoftKeyLibraryWithout("SKF_ECCSignData"), true},
  };
  std::string config = testsupport::ReadFile(keys.config());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    std::string edited = config;
    // 7 is the length of "<gmdll>". Only the text between the tags is replaced, so the rest of the
    // config stays valid.
    size_t from = edited.find("<gmdll>") + 7;
    edited.replace(from, edited.find("</gmdll>") - from, c.library);
    testsupport::WriteFile(keys.config(), edited);  // read anew by the operation
    keys.StartCallLog();
    CertInfoRecord a = Record("A-sign");
    EXPECT_EQ(SM2SignInit("", &a), -1);
    EXPECT_EQ(GetErrorCode(), err::kLoadLibrary);
    auto log = ReadCallLog(keys);
    // Binding fails before any device function is called: only load and unload may appear.
    for (const auto& call : log) EXPECT_TRUE(call.function == "load" || call.function == "unload") << call.function;
    // SM2SignInit fails in every case, but VerifyPin still works with the library that lacks only
    // SKF_ECCSignData.
    EXPECT_EQ(VerifyPin(kPinA, &a), c.verifyPinWorks ? 0 : -1);
    EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  }
  // No case reaches the PIN dialog.
  EXPECT_EQ(dialogs, 0);
  // A config that cannot be parsed is reported as kLoadLibrary too.
  testsupport::WriteFile(keys.config(), "<KeyConfig");  // not XML
  CertInfoRecord a = Record("A-sign");
  EXPECT_EQ(SM2SignInit("", &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kLoadLibrary);
}

TEST_F(SignSession, TheFilterChoosesTheCertificate) {
  CertInfoRecord a = Record("B-sign");
  std::string subject;
  // Fills subject from B's certificate, which then serves as the filter text.
  GetCertInfo(0, "", &a, subject);
  CertInfoRecord record = Record("A-sign");  // replaced by the choice
  typed = kPinB;
  // The filter replaces the prefilled A-sign record with B's certificate and provider. The PIN
  // typed is therefore B's.
  ASSERT_EQ(SM2SignInit(subject.c_str(), &record), 0) << GetErrorCode();
  EXPECT_EQ(certs::FieldText(record.certificate), keys.Base64("B-sign"));
  EXPECT_EQ(certs::FieldText(record.cspName), testsupport::SoftKeys::kProvider);
  SM2SignFinal();
  // A filter nothing matches leaves the record zeroed.
  EXPECT_EQ(SM2SignInit("CN=Nobody", &record), -1);
  EXPECT_EQ(GetErrorCode(), err::kCertNotFound);
  EXPECT_EQ(certs::FieldText(record.certificate), "");
}

TEST_F(SignSession, SignsOnTheOpenConnectionWithTheSigningKey) {
  CertInfoRecord a = Record("A-sign");
  a.usage = -1;  // without key usage: the signing pair all the same
  ASSERT_EQ(SM2SignInit("", &a), 0);
  const skf::KeyConnection& connection = *State().skfSession.connection;
  EXPECT_TRUE(connection.signPair());
  uint8_t digest[32];
  // A fixed 32-byte input: 0xA5, 0xA4, 0xA7 and so on.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0xA5 ^ i);
  skfapi::ECCSIGNATUREBLOB blob;
  // Signs directly on the container the session holds open, with the signing pair that signPair
  // confirmed.
  ASSERT_EQ(connection.library().SignDigest(connection.container(), digest, blob), 0u);
  // The session is closed before the signature is checked outside the library.
  SM2SignFinal();
  // r and s are checked against A-sign's public key in PEM form by an external verifier. Exit code
  // 0 means the signature verified.
  auto verified = testsupport::VerifyDigestSignature(blob.r, blob.s, digest, keys.PublicKeyPem("A-sign"), dir.path());
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
}

TEST_F(SignSession, OneConnectionAtATime) {
  // With nothing open, SM2SignFinal returns 0 without loading any library.
  EXPECT_EQ(SM2SignFinal(), 0);  // nothing open: nothing to do
  EXPECT_EQ(Loads(), 0u);
  CertInfoRecord a = Record("A-sign"), b = Record("B-sign");
  ASSERT_EQ(SM2SignInit("", &a), 0);
  typed = kPinB;
  ASSERT_EQ(SM2SignInit("", &b), 0);  // closes A's first
  auto log = ReadCallLog(keys);
  // The second SM2SignInit unloaded A's library before opening B's, so exactly one unload appears
  // while B is still open.
  EXPECT_EQ(CallsOf(log, "unload").size(), 1u);
  EXPECT_EQ(CloseProblems(log, true), "");
  EXPECT_EQ(SM2SignFinal(), 0);
  // A second SM2SignFinal is a no-op that still returns 0.
  EXPECT_EQ(SM2SignFinal(), 0);
  log = ReadCallLog(keys);
  EXPECT_EQ(CloseProblems(log), "");
  std::vector<std::string> last;
  // The log is long enough after two sessions: B's close is container, application, device, then
  // unload.
  for (auto it = log.end() - 4; it != log.end(); ++it) last.push_back(it->function);
  EXPECT_EQ(last,
            (std::vector<std::string>{"SKF_CloseContainer", "SKF_CloseApplication", "SKF_DisConnectDev", "unload"}));
  // A failed SM2SignInit leaves nothing open either, the earlier connection included.
  typed = kPinA;
  ASSERT_EQ(SM2SignInit("", &a), 0);
  typed = "";
  // The cancelled B attempt fails and also closes A's open session, so nothing is left open.
  EXPECT_EQ(SM2SignInit("", &b), -1);
  EXPECT_FALSE(Open());
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
}

TEST_F(SignSession, VerifyPinChecksWithoutKeepingAnything) {
  CertInfoRecord a = Record("A-sign"), b = Record("B-sign");
  typed = kPinB;
  // Leaves a cached PIN for B, to show that VerifyPin for A neither uses nor changes it.
  ASSERT_EQ(SM2SignInit("", &b), 0);  // a cache for B
  SM2SignFinal();
  keys.StartCallLog();
  EXPECT_EQ(VerifyPin(kPinA, &a), 0);
  EXPECT_EQ(VerifyPin("00000000", &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  EXPECT_EQ(Retries("SoftKey-A"), "5");
  // A correct PIN restores the full count of 6 after one failure.
  EXPECT_EQ(VerifyPin(kPinA, &a), 0);  // back to all retries
  EXPECT_EQ(Retries("SoftKey-A"), "6");
  // An empty PIN, 3 digits, 9 digits and 100000 characters are all refused with kVerifyPin.
  for (std::string pin : {std::string(), std::string("123"), std::string(kPinA) + "9", std::string(100000, '1')}) {
    EXPECT_EQ(VerifyPin(pin.c_str(), &a), -1) << pin.size();
    EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  }
  // A null PIN is refused as well.
  EXPECT_EQ(VerifyPin(nullptr, &a), -1);
  EXPECT_EQ(VerifyPin(kPinA, &a), 0);
  EXPECT_EQ(Cache(), kPinB);  // neither used nor changed
  EXPECT_EQ(sablin::skf::CallerPinCache().certificate, certs::FieldText(b.certificate));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  // Either certificate of a key, found in its own pair.
  CertInfoRecord enc = Record("A-encrypt");
  // For VerifyPin an encryption certificate is found in its own pair, with or without key usage.
  // This differs from SM2SignInit, which then searches the signing pair only.
  EXPECT_EQ(VerifyPin(kPinA, &enc), 0);
  enc.usage = -1;
  EXPECT_EQ(VerifyPin(kPinA, &enc), 0);
  CertInfoRecord none{};
  EXPECT_EQ(VerifyPin(kPinA, &none), -1);
  EXPECT_EQ(GetErrorCode(), err::kCertNotFound);
  EXPECT_EQ(VerifyPin(kPinA, nullptr), -1);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  CertInfoRecord other = Record("A-sign", "Other CSP");
  EXPECT_EQ(VerifyPin(kPinA, &other), -1);
  EXPECT_EQ(GetErrorCode(), err::kLoadLibrary);
  // With A unplugged but B present, the error is kOpenContainer. With no key plugged in at all, it
  // is kEnumDevice.
  ASSERT_EQ(keys.Tool("unplug SoftKey-A"), 0);
  EXPECT_EQ(VerifyPin(kPinA, &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kOpenContainer);
  ASSERT_EQ(keys.Tool("unplug SoftKey-B"), 0);
  EXPECT_EQ(VerifyPin(kPinA, &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kEnumDevice);
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
}

TEST_F(SignSession, AKeyWithoutRetriesIsNotAskedAgain) {
  ASSERT_EQ(keys.Tool("set-pin SoftKey-A APP --pin 12345678 --retries 2"), 0);
  CertInfoRecord a = Record("A-sign");
  EXPECT_EQ(VerifyPin("00000000", &a), -1);
  // Two wrong PINs against 2 retries leave none, so the key reports locked.
  EXPECT_EQ(VerifyPin("00000000", &a), -1);  // the last retry: the key is locked now
  EXPECT_EQ(Retries("SoftKey-A"), "locked");
  keys.StartCallLog();
  EXPECT_EQ(VerifyPin(kPinA, &a), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  // A correct PIN for the locked key is refused without loading the device library, so the lock
  // was remembered.
  EXPECT_TRUE(ReadCallLog(keys).empty());  // the device library was not even loaded

  // A key that reports itself locked is remembered the same way.
  ASSERT_EQ(keys.Tool("set-pin SoftKey-B APP --pin 87654321 --retries 1"), 0);
  CertInfoRecord b = Record("B-sign");
  typed = "00000000";
  // One wrong PIN typed into the dialog uses B's single retry.
  EXPECT_EQ(SM2SignInit("", &b), -1);
  EXPECT_EQ(Retries("SoftKey-B"), "locked");
  keys.StartCallLog();
  EXPECT_EQ(VerifyPin(kPinB, &b), -1);
  // As for A, no library load follows the lock.
  EXPECT_TRUE(ReadCallLog(keys).empty());
}

// A caller that the service serves presents a PIN only once the key has told its retries: a
// device library without SKF_GetPINInfo cannot serve it. A direct caller needs no count.
TEST_F(SignSession, ServedCallersNeedTheKeysRetryCount) {
  std::string config = testsupport::ReadFile(keys.config());
  size_t from = config.find("<gmdll>") + 7;
  // Only this build's SKF_GetPINInfo is absent; every other function is still bound.
  config.replace(from, config.find("</gmdll>") - from, testsupport::SoftKeyLibraryWithout("SKF_GetPINInfo"));
  testsupport::WriteFile(keys.config(), config);
  CertInfoRecord a = Record("A-sign");
  EXPECT_EQ(VerifyPin(kPinA, &a), 0);
  {
    // Calls made inside this scope count as served. The scope ends at the closing brace, so the
    // following calls are direct again.
    platform::ServedCallerScope page("origin http://a.example");
    EXPECT_EQ(VerifyPin(kPinA, &a), -1);
    EXPECT_EQ(GetErrorCode(), err::kLoadLibrary);
  }
  // Only the direct call reached SKF_VerifyPIN. The served one was refused before presenting the
  // PIN.
  EXPECT_EQ(Calls("SKF_VerifyPIN"), 1u);
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
}
