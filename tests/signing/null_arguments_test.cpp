// Every export called with null texts and a null record: a clear failure or an empty-text result,
// never a crash. (The tests run under the sanitizers.)
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/support/support.h"

namespace {

struct Call {
  const char* name;
  std::function<int(std::string&)> run;  // the export's result, or 0 for those that return nothing
  bool takesRecord;
};

}  // namespace

TEST(NullArguments, EveryExportFailsCleanly) {
  testsupport::TempDir home;
  ::setenv("KETRAVO_HOME", home.path().c_str(), 1);
  ::setenv("KETRAVO_WINDIR", home.path().c_str(), 1);
  sablin::ResetStateForTest();
  const char* n = nullptr;
  CertInfoRecord* r = nullptr;
  const std::vector<Call> calls = {
      {"SetAlgorithm", [&](std::string&) { return SetAlgorithm(n, n); }, false},
      {"GenRandom", [&](std::string& o) { GenRandom(0, o); return 0; }, false},
      {"GetErrorMessage", [&](std::string& o) { GetErrorMessage(o); return 0; }, false},
      {"SetAttachedSignSourceFilePath", [&](std::string&) { SetAttachedSignSourceFilePath(n); return 0; }, false},
      {"CheckFile", [&](std::string&) { return CheckFile(n); }, false},
      {"SetCert", [&](std::string&) { return SetCert(n, n, n, n, n, n, r); }, true},
      {"SetCertEx", [&](std::string&) { return SetCertEx(n, n, n, n, n, n, n, r); }, true},
      {"GetCertInfo", [&](std::string& o) { GetCertInfo(0, n, r, o); return 0; }, true},
      {"SM2SignInit", [&](std::string&) { return SM2SignInit(n, r); }, true},
      {"VerifyPin", [&](std::string&) { return VerifyPin(n, r); }, true},
      {"DetachSign", [&](std::string& o) { DetachSign(n, n, r, o); return 0; }, true},
      {"DetachSignEx", [&](std::string& o) { DetachSignEx(n, n, r, n, o); return 0; }, true},
      {"AttachSign", [&](std::string& o) { AttachSign(n, n, r, o); return 0; }, true},
      {"AttachSignEx", [&](std::string& o) { AttachSignEx(n, n, r, n, o); return 0; }, true},
      {"VerifyDetachedSign", [&](std::string&) { return VerifyDetachedSign(n, n, r); }, true},
      {"VerifyDetachedSignEx", [&](std::string&) { return VerifyDetachedSignEx(n, n, n, r); }, true},
      {"VerifyAttachedSign", [&](std::string&) { return VerifyAttachedSign(n, r); }, true},
      {"VerifyAttachedSignEx", [&](std::string&) { return VerifyAttachedSignEx(n, r); }, true},
      {"Sign", [&](std::string& o) { Sign(n, n, r, o); return 0; }, true},
      {"SignEx", [&](std::string& o) { SignEx(n, n, r, n, o); return 0; }, true},
      {"SignHash", [&](std::string& o) { SignHash(n, n, r, o); return 0; }, true},
      {"VerifySign", [&](std::string&) { return VerifySign(n, n, n); }, false},
      {"VerifySignEx", [&](std::string&) { return VerifySignEx(n, n, n, n); }, false},
      {"VerifySignHash", [&](std::string&) { return VerifySignHash(n, n, n); }, false},
      {"EncryptEnvelop", [&](std::string& o) { EncryptEnvelop(n, n, o); return 0; }, false},
      {"EncryptEnvelopEx", [&](std::string& o) { EncryptEnvelopEx(n, n, n, o); return 0; }, false},
      {"DecryptEnvelop", [&](std::string& o) { DecryptEnvelop(n, o); return 0; }, false},
      {"DecryptEnvelopEx", [&](std::string&) { return DecryptEnvelopEx(n, n); }, false},
      {"CreateSignedEnvelop", [&](std::string& o) { CreateSignedEnvelop(n, n, n, r, o); return 0; }, true},
      {"CreateSignedEnvelopEx", [&](std::string& o) { CreateSignedEnvelopEx(n, n, n, n, r, o); return 0; }, true},
      {"VerifySignedEnvelop", [&](std::string& o) { VerifySignedEnvelop(n, o); return 0; }, false},
      {"VerifySignedEnvelopEx", [&](std::string&) { return VerifySignedEnvelopEx(n, n); }, false},
      {"SM2Sign", [&](std::string& o) { SM2Sign(n, o); return 0; }, false},
      {"SM2SignBase64", [&](std::string& o) { SM2SignBase64(n, o); return 0; }, false},
      {"SM2SignEx", [&](std::string& o) { SM2SignEx(n, n, o); return 0; }, false},
      {"SM2VerifySign", [&](std::string&) { return SM2VerifySign(n, n, n); }, false},
      {"SM2VerifySignBase64", [&](std::string&) { return SM2VerifySignBase64(n, n, n); }, false},
      {"SM2VerifySignEx", [&](std::string&) { return SM2VerifySignEx(n, n, n, n); }, false},
      {"SM2DetachSign", [&](std::string& o) { SM2DetachSign(n, r, o); return 0; }, true},
      {"SM2DetachSignEx", [&](std::string& o) { SM2DetachSignEx(n, r, n, o); return 0; }, true},
      {"SM2AttachSign", [&](std::string& o) { SM2AttachSign(n, r, o); return 0; }, true},
      {"SM2AttachSignEx", [&](std::string& o) { SM2AttachSignEx(n, r, n, o); return 0; }, true},
      {"SM2VerifyDetachedSign", [&](std::string&) { return SM2VerifyDetachedSign(n, n, r); }, true},
      {"SM2VerifyDetachedSignEx", [&](std::string&) { return SM2VerifyDetachedSignEx(n, n, n, r); }, true},
      {"SM2VerifyAttachedSign", [&](std::string&) { return SM2VerifyAttachedSign(n, r); }, true},
      {"SM2VerifyAttachedSignEx", [&](std::string&) { return SM2VerifyAttachedSignEx(n, r); }, true},
      {"SM2EncryptEnvelop", [&](std::string& o) { SM2EncryptEnvelop(n, n, o); return 0; }, false},
      {"SM2EncryptEnvelopEx", [&](std::string& o) { return SM2EncryptEnvelopEx(n, n, n, o); }, false},
      {"SM2DecryptEnvelop", [&](std::string& o) { SM2DecryptEnvelop(n, o); return 0; }, false},
      {"SM2DecryptEnvelopEx", [&](std::string&) { return SM2DecryptEnvelopEx(n, n); }, false},
      {"SM2CreateSignedEnvelop", [&](std::string& o) { SM2CreateSignedEnvelop(n, n, n, r, o); return 0; }, true},
      {"SM2CreateSignedEnvelopEx",
       [&](std::string& o) { SM2CreateSignedEnvelopEx(n, n, n, n, r, o); return 0; }, true},
      {"SM2VerifySignedEnvelop", [&](std::string& o) { SM2VerifySignedEnvelop(n, o); return 0; }, false},
      {"SM2VerifySignedEnvelopEx", [&](std::string&) { return SM2VerifySignedEnvelopEx(n, n); }, false},
      {"SealInitClient", [&](std::string& o) { SealInitClient(o); return 0; }, false},
      {"SealSignSeal", [&](std::string& o) { SealSignSeal(n, nullptr, o); return 0; }, false},
      {"SealVerifySealClient SM2", [&](std::string&) { return SealVerifySealClient(n, nullptr, 2, n); }, false},
      {"SealVerifySealClient RSA", [&](std::string&) { return SealVerifySealClient(n, nullptr, 1, n); }, false},
      {"SealDropSeal SM2", [&](std::string&) { return SealDropSeal(n, 2); }, false},
      {"SealDropSeal RSA", [&](std::string&) { return SealDropSeal(n, 1); }, false},
      {"SealParser SM2", [&](std::string& o) { SealParser(n, 0, 2, o); return 0; }, false},
      {"SealParser RSA", [&](std::string& o) { SealParser(n, 4, 1, o); return 0; }, false},
      {"CreatSealFile", [&](std::string&) { return CreatSealFile(n, n, n); }, false},
      {"DeleteSealFile", [&](std::string&) { return DeleteSealFile(n, n); }, false},
      {"EnumSealFiles", [&](std::string& o) { EnumSealFiles(n, o); return 0; }, false},
      {"ReadSealFile", [&](std::string& o) { ReadSealFile(n, n, o); return 0; }, false},
  };
  for (const auto& call : calls) {
    sablin::State().lastErrorCode = 0;
    std::string out = "as passed";
    int result = call.run(out);
    int code = GetErrorCode();
    if (call.takesRecord) {
      EXPECT_EQ(code, -10101001) << call.name;
    }
    if (code != 0) {
      EXPECT_EQ(out, "as passed") << call.name;
      EXPECT_LE(result, 0) << call.name;
    }
  }
  EXPECT_EQ(SM2SignFinal(), 0);
  EXPECT_EQ(ClearPin(), 0);
  ::unsetenv("KETRAVO_HOME");
  ::unsetenv("KETRAVO_WINDIR");
}
