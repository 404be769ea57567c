// Every export called with null texts and a null record: each row states what the export gives
// (its result, the last error, the caller's string), so a clear failure stays clear and a crash
// shows under the sanitizers.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/support/support.h"

namespace {

// Int exports here return 0 or -1. A void export is wrapped to return 1 instead, so a row can
// never mistake an export that returns nothing for one that reported success or failure.
constexpr int kNothing = 1;  // the result of an export that returns nothing
// Each call starts with the caller's string holding this text. A row that expects it back shows
// the export neither cleared nor filled the string, so a failing export hands no partial output to
// its caller.
const std::string kAsPassed = "as passed";

// One export under test: how to call it with null arguments, and the three outcomes the loop at
// the end compares, each mismatch tagged with name.
struct Row {
  const char* name;
  // Every row takes the caller's string. Exports with an output write into the one the loop
  // prepared, and the others ignore it. One shared signature lets all rows sit in one vector.
  std::function<int(std::string&)> run;
  int result;       // 0 or -1, or kNothing
  // The loop zeroes the last error before each call, so 0 here means this export recorded nothing,
  // never a code left by the row before.
  int32_t code;     // the last error afterwards; 0: none recorded
  std::string out;  // the caller's string afterwards
};

}  // namespace

TEST(NullArguments, EveryExportFailsCleanly) {
  // Both variables below name this freshly made temporary directory, so whatever the exports look
  // up through them points into a directory that starts empty.
  testsupport::TempDir home;
  ::setenv("KETRAVO_HOME", home.path().c_str(), 1);
  ::setenv("KETRAVO_WINDIR", home.path().c_str(), 1);
  // Starts the library's state over before the rows run. From then on the rows share that state,
  // since only the last error is cleared between them.
  sablin::ResetStateForTest();
  // The one null used for every text argument below, so each export gets nullptr in every text
  // slot rather than an empty string.
  const char* n = nullptr;
  // The null record, passed in every CertInfoRecord slot.
  CertInfoRecord* r = nullptr;
  // Adapts a void export to the row's int(std::string&) shape. The outer lambda is generic so each
  // row's own lambda type fits. It returns a closure holding a copy of call, because the parameter
  // itself ends when the outer lambda returns.
  auto nothing = [](auto call) {
    return [call](std::string& o) {
      call(o);
      return kNothing;
    };
  };
  // The codes several rows share; the other codes are written once in their own rows. They are
  // only compared here, never interpreted.
  const int32_t kParameter = -10101001, kBase64 = -10101009, kOpenFile = -10101025;
  // Arguments are null pointers or small ints throughout. The seal exports taking a key-type int
  // run once with 2 and once with 1, and each pair expects different codes. Only GetErrorMessage
  // and GetAttachedSignSource are expected to change the caller's string; GetErrorMessage writes
  // the platform::Gbk form of the text for the zeroed code. SetAlgorithm, SM2SignFinal, ClearPin
  // and SealInitServer accept nulls outright.
  const std::vector<Row> rows = {
      {"SetAlgorithm", [&](std::string&) { return SetAlgorithm(n, n); }, 0, 0, kAsPassed},
      {"GenRandom", nothing([&](std::string& o) { GenRandom(0, o); }), kNothing, kParameter, kAsPassed},
      {"GenRandomEx", nothing([&](std::string& o) { GenRandomEx(0, o); }), kNothing, kParameter, kAsPassed},
      {"GetErrorCode", [&](std::string&) { return GetErrorCode(); }, 0, 0, kAsPassed},
      {"GetErrorMessage", nothing([&](std::string& o) { GetErrorMessage(o); }), kNothing, 0, platform::Gbk("成功")},
      {"GetAttachedSignSource", nothing([&](std::string& o) { GetAttachedSignSource(o); }), kNothing, 0, ""},
      {"SetAttachedSignSourceFilePath", nothing([&](std::string&) { SetAttachedSignSourceFilePath(n); }), kNothing, 0,
       kAsPassed},
      {"CheckFile", [&](std::string&) { return CheckFile(n); }, -1, kOpenFile, kAsPassed},
      {"SetCert", [&](std::string&) { return SetCert(n, n, n, n, n, n, r); }, -1, kParameter, kAsPassed},
      {"SetCertEx", [&](std::string&) { return SetCertEx(n, n, n, n, n, n, n, r); }, -1, kParameter, kAsPassed},
      {"GetCertInfo", nothing([&](std::string& o) { GetCertInfo(0, n, r, o); }), kNothing, kParameter, kAsPassed},
      {"SM2SignInit", [&](std::string&) { return SM2SignInit(n, r); }, -1, kParameter, kAsPassed},
      {"SM2SignFinal", [&](std::string&) { return SM2SignFinal(); }, 0, 0, kAsPassed},
      {"VerifyPin", [&](std::string&) { return VerifyPin(n, r); }, -1, kParameter, kAsPassed},
      {"ClearPin", [&](std::string&) { return ClearPin(); }, 0, 0, kAsPassed},
      {"DetachSign", nothing([&](std::string& o) { DetachSign(n, n, r, o); }), kNothing, kParameter, kAsPassed},
      {"DetachSignEx", nothing([&](std::string& o) { DetachSignEx(n, n, r, n, o); }), kNothing, kParameter, kAsPassed},
      {"AttachSign", nothing([&](std::string& o) { AttachSign(n, n, r, o); }), kNothing, kParameter, kAsPassed},
      {"AttachSignEx", nothing([&](std::string& o) { AttachSignEx(n, n, r, n, o); }), kNothing, kParameter, kAsPassed},
      {"VerifyDetachedSign", [&](std::string&) { return VerifyDetachedSign(n, n, r); }, -1, kParameter, kAsPassed},
      {"VerifyDetachedSignEx", [&](std::string&) { return VerifyDetachedSignEx(n, n, n, r); }, -1, kParameter,
       kAsPassed},
      {"VerifyAttachedSign", [&](std::string&) { return VerifyAttachedSign(n, r); }, -1, kParameter, kAsPassed},
      {"VerifyAttachedSignEx", [&](std::string&) { return VerifyAttachedSignEx(n, r); }, -1, kParameter, kAsPassed},
      {"Sign", nothing([&](std::string& o) { Sign(n, n, r, o); }), kNothing, kParameter, kAsPassed},
      {"SignEx", nothing([&](std::string& o) { SignEx(n, n, r, n, o); }), kNothing, kParameter, kAsPassed},
      {"SignHash", nothing([&](std::string& o) { SignHash(n, n, r, o); }), kNothing, kParameter, kAsPassed},
      // No certificate to verify with.
      {"VerifySign", [&](std::string&) { return VerifySign(n, n, n); }, -1, kBase64, kAsPassed},
      // Neither a signature nor a signature file.
      {"VerifySignEx", [&](std::string&) { return VerifySignEx(n, n, n, n); }, -1, kParameter, kAsPassed},
      {"VerifySignHash", [&](std::string&) { return VerifySignHash(n, n, n); }, -1, kBase64, kAsPassed},
      // No recipient certificate.
      {"EncryptEnvelop", nothing([&](std::string& o) { EncryptEnvelop(n, n, o); }), kNothing, kBase64, kAsPassed},
      {"EncryptEnvelopEx", nothing([&](std::string& o) { EncryptEnvelopEx(n, n, n, o); }), kNothing, kBase64,
       kAsPassed},
      {"DecryptEnvelop", nothing([&](std::string& o) { DecryptEnvelop(n, o); }), kNothing, -10101022, kAsPassed},
      {"DecryptEnvelopEx", [&](std::string&) { return DecryptEnvelopEx(n, n); }, -1, kOpenFile, kAsPassed},
      {"CreateSignedEnvelop", nothing([&](std::string& o) { CreateSignedEnvelop(n, n, n, r, o); }), kNothing,
       kParameter, kAsPassed},
      {"CreateSignedEnvelopEx", nothing([&](std::string& o) { CreateSignedEnvelopEx(n, n, n, n, r, o); }), kNothing,
       kParameter, kAsPassed},
      {"VerifySignedEnvelop", nothing([&](std::string& o) { VerifySignedEnvelop(n, o); }), kNothing, -10101024,
       kAsPassed},
      {"VerifySignedEnvelopEx", [&](std::string&) { return VerifySignedEnvelopEx(n, n); }, -1, kOpenFile, kAsPassed},
      // No key connection open.
      {"SM2Sign", nothing([&](std::string& o) { SM2Sign(n, o); }), kNothing, -10101046, kAsPassed},
      {"SM2SignBase64", nothing([&](std::string& o) { SM2SignBase64(n, o); }), kNothing, -10101046, kAsPassed},
      {"SM2SignEx", nothing([&](std::string& o) { SM2SignEx(n, n, o); }), kNothing, -10101046, kAsPassed},
      {"SM2VerifySign", [&](std::string&) { return SM2VerifySign(n, n, n); }, -1, kBase64, kAsPassed},
      {"SM2VerifySignBase64", [&](std::string&) { return SM2VerifySignBase64(n, n, n); }, -1, kBase64, kAsPassed},
      {"SM2VerifySignEx", [&](std::string&) { return SM2VerifySignEx(n, n, n, n); }, -1, kParameter, kAsPassed},
      {"SM2DetachSign", nothing([&](std::string& o) { SM2DetachSign(n, r, o); }), kNothing, kParameter, kAsPassed},
      {"SM2DetachSignEx", nothing([&](std::string& o) { SM2DetachSignEx(n, r, n, o); }), kNothing, kParameter,
       kAsPassed},
      {"SM2AttachSign", nothing([&](std::string& o) { SM2AttachSign(n, r, o); }), kNothing, kParameter, kAsPassed},
      {"SM2AttachSignEx", nothing([&](std::string& o) { SM2AttachSignEx(n, r, n, o); }), kNothing, kParameter,
       kAsPassed},
      {"SM2VerifyDetachedSign", [&](std::string&) { return SM2VerifyDetachedSign(n, n, r); }, -1, kParameter,
       kAsPassed},
      {"SM2VerifyDetachedSignEx", [&](std::string&) { return SM2VerifyDetachedSignEx(n, n, n, r); }, -1, kParameter,
       kAsPassed},
      {"SM2VerifyAttachedSign", [&](std::string&) { return SM2VerifyAttachedSign(n, r); }, -1, kParameter, kAsPassed},
      {"SM2VerifyAttachedSignEx", [&](std::string&) { return SM2VerifyAttachedSignEx(n, r); }, -1, kParameter,
       kAsPassed},
      // Empty content is refused before the recipient is read.
      {"SM2EncryptEnvelop", nothing([&](std::string& o) { SM2EncryptEnvelop(n, n, o); }), kNothing, kParameter,
       kAsPassed},
      {"SM2EncryptEnvelopEx", [&](std::string& o) { return SM2EncryptEnvelopEx(n, n, n, o); }, -1, kBase64, kAsPassed},
      {"SM2DecryptEnvelop", nothing([&](std::string& o) { SM2DecryptEnvelop(n, o); }), kNothing, -10101028, kAsPassed},
      {"SM2DecryptEnvelopEx", [&](std::string&) { return SM2DecryptEnvelopEx(n, n); }, -1, kOpenFile, kAsPassed},
      {"SM2CreateSignedEnvelop", nothing([&](std::string& o) { SM2CreateSignedEnvelop(n, n, n, r, o); }), kNothing,
       kParameter, kAsPassed},
      {"SM2CreateSignedEnvelopEx", nothing([&](std::string& o) { SM2CreateSignedEnvelopEx(n, n, n, n, r, o); }),
       kNothing, kParameter, kAsPassed},
      {"SM2VerifySignedEnvelop", nothing([&](std::string& o) { SM2VerifySignedEnvelop(n, o); }), kNothing, -10101028,
       kAsPassed},
      {"SM2VerifySignedEnvelopEx", [&](std::string&) { return SM2VerifySignedEnvelopEx(n, n); }, -1, kOpenFile,
       kAsPassed},
      // No signer in the store.
      {"SealInitClient", nothing([&](std::string& o) { SealInitClient(o); }), kNothing, -10101018, kAsPassed},
      {"SealInitServer", [&](std::string&) { return SealInitServer(); }, 0, 0, kAsPassed},
      {"SealSignSeal", nothing([&](std::string& o) { SealSignSeal(n, nullptr, o); }), kNothing, -1007, kAsPassed},
      {"SealVerifySealClient SM2", [&](std::string&) { return SealVerifySealClient(n, nullptr, 2, n); }, -1, -10101031,
       kAsPassed},
      {"SealVerifySealClient RSA", [&](std::string&) { return SealVerifySealClient(n, nullptr, 1, n); }, -1, -1012,
       kAsPassed},
      {"SealDropSeal SM2", [&](std::string&) { return SealDropSeal(n, 2); }, -1, -1012, kAsPassed},
      {"SealDropSeal RSA", [&](std::string&) { return SealDropSeal(n, 1); }, -1, 184550403, kAsPassed},
      {"SealParser SM2", nothing([&](std::string& o) { SealParser(n, 0, 2, o); }), kNothing, -1012, kAsPassed},
      // No signer certificate to name.
      {"SealParser RSA", nothing([&](std::string& o) { SealParser(n, 4, 1, o); }), kNothing, kBase64, kAsPassed},
      {"SealVerifySealServer", nothing([&](std::string&) { SealVerifySealServer(); }), kNothing, 0, kAsPassed},
      {"SealVerifyParser", nothing([&](std::string&) { SealVerifyParser(); }), kNothing, 0, kAsPassed},
      // An empty file name is refused before the key type is looked up.
      {"CreatSealFile", [&](std::string&) { return CreatSealFile(n, n, n); }, -1, kParameter, kAsPassed},
      {"DeleteSealFile", [&](std::string&) { return DeleteSealFile(n, n); }, -1, kParameter, kAsPassed},
      // No key type of that name.
      {"EnumSealFiles", nothing([&](std::string& o) { EnumSealFiles(n, o); }), kNothing, -10101026, kAsPassed},
      {"ReadSealFile", nothing([&](std::string& o) { ReadSealFile(n, n, o); }), kNothing, kParameter, kAsPassed},
  };
  // Rows run in table order against one library state, so the order of the table is part of each
  // row's setup, for example SM2SignFinal running after SM2SignInit has failed.
  for (const Row& row : rows) {
    // Only this field is cleared between rows. Anything else an earlier row left in the state
    // stays in place.
    sablin::State().lastErrorCode = 0;
    // A fresh copy per row, so one export's output never carries into the next comparison.
    std::string out = kAsPassed;
    // EXPECT rather than ASSERT, so every export is still checked after one fails; the streamed
    // name tells which row failed.
    EXPECT_EQ(row.run(out), row.result) << row.name;
    // Read through the export, the way a caller reads it, rather than from the state field that
    // was zeroed above.
    EXPECT_EQ(GetErrorCode(), row.code) << row.name;
    EXPECT_EQ(out, row.out) << row.name;
  }
  ::unsetenv("KETRAVO_HOME");
  ::unsetenv("KETRAVO_WINDIR");
}
