// SealVerifySealClient and SealParser on seal signatures that openssl alone makes: the TBS_Sign
// from a configuration (`asn1parse -genconf`), its SM2 signature by `openssl dgst -sm3 -sign`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "platform/text.h"
#include "seals/verify/rsa_seal.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/seals/seal_conf.h"
#include "tests/support/support.h"

using namespace sablin;
using sealtest::Base64;
using sealtest::TbsSpec;

namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return testsupport::ShellQuote(p.string()); }

// ASSERT_EQ in a void helper returns only from Run, so the caller continues after a failed command
// with the failure already recorded.
void Run(const std::string& command) {
  auto result = testsupport::RunCommand(command + " 2>&1");
  ASSERT_EQ(result.exitCode, 0) << command << "\n" << result.output;
}

// "YYMMDDHHMMSSZ" of openssl's "notBefore=Mon DD HH:MM:SS YYYY GMT".
std::string UtcTimeOf(const std::string& line) {
  // Reads the text after '=' as month name, day, time and four-digit year, and rewrites it in the
  // "201104123456Z" form. The trailing "GMT" is ignored.
  std::tm fields{};
  std::istringstream in(line.substr(line.find('=') + 1));
  in >> std::get_time(&fields, "%b %d %H:%M:%S %Y");
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &fields);
  return text;
}

// An SM2 signer made with openssl: a CA, and certificates for one key, valid for ten years
// (UTCTime) and until the 2080s (GeneralizedTime).
struct Signer {
  testsupport::TempDir dir;
  fs::path key, publicKey;
  std::string shortCert, longCert;  // DER
  std::string notBefore, notAfter;  // of the short one, as UTCTime text
};

// The static lambda runs once per program, so every test shares one CA, one key and its
// certificates. Both certificates come from the same request with serial 7 and differ only in
// days. 20000 days reaches past 2049, so only the long one's end is GeneralizedTime.
const Signer& TheSigner() {
  static Signer made;  // its folder removed when the program ends
  static Signer* signer = [] {
    auto* s = &made;
    const fs::path d = s->dir.path();
    s->key = d / "signer.key";
    s->publicKey = d / "signer.pub";
    // SM3 with the ID 1234567812345678 for both signing and verifying, on every openssl command
    // that takes it.
    const std::string sm3 = " -sm3 -sigopt distid:1234567812345678 -vfyopt distid:1234567812345678";
    Run("openssl genpkey -algorithm SM2 -out " + Q(d / "ca.key"));
    Run("openssl req -x509 -new -key " + Q(d / "ca.key") + sm3 + " -subj /CN=Stamp\\ CA -days 3650 -out " +
        Q(d / "ca.pem"));
    Run("openssl genpkey -algorithm SM2 -out " + Q(s->key));
    Run("openssl pkey -in " + Q(s->key) + " -pubout -out " + Q(s->publicKey));
    Run("openssl req -new -key " + Q(s->key) + sm3 + " -subj /C=CN/CN=Seal\\ Signer/OU=IT -out " + Q(d / "signer.csr"));
    for (auto [days, file] : {std::pair{"3650", "short.der"}, std::pair{"20000", "long.der"}}) {
      Run("openssl x509 -req -in " + Q(d / "signer.csr") + " -CA " + Q(d / "ca.pem") + " -CAkey " + Q(d / "ca.key") +
          sm3 + " -set_serial 7 -days " + days + " -outform DER -out " + Q(d / file));
    }
    s->shortCert = testsupport::ReadFile(d / "short.der");
    s->longCert = testsupport::ReadFile(d / "long.der");
    // The command prints notBefore= and then notAfter= on two lines, which are read in that order.
    auto dates =
        testsupport::RunCommand("openssl x509 -inform DER -in " + Q(d / "short.der") + " -noout -startdate -enddate");
    std::istringstream lines(dates.output);
    std::string start, end;
    std::getline(lines, start);
    std::getline(lines, end);
    s->notBefore = UtcTimeOf(start);
    s->notAfter = UtcTimeOf(end);
    return s;
  }();
  return *signer;
}

class SealVerification : public ::testing::Test {
 protected:
  // Each test starts from a reset library state, so error codes and chosen seals do not leak
  // between tests.
  void SetUp() override { ResetStateForTest(); }

  // A TBS_Sign of the signer (short certificate) signed within its validity.
  TbsSpec Spec() const {
    // The signer's certificate is both the TBS signer and the seal's certificate list, so the seal
    // belongs to the signer. A case that changes only seal.certDer therefore gives kSealNoRight.
    TbsSpec spec;
    spec.certDer = TheSigner().shortCert;
    spec.seal.certDer = spec.certDer;
    spec.seal.validStart = "000101000000Z";
    // Ten minutes after the certificate's start lies within it, within the seal from
    // "000101000000Z" to the default "491231235959Z", and on the date the long certificate also
    // covers.
    spec.timeInfo = Later(TheSigner().notBefore);
    return spec;
  }
  // A moment ten minutes after a UTCTime text.
  static std::string Later(const std::string& utc) {
    // "201104123456Z" (12:34:56) gives "201104124456Z" (12:44:56).
    return sealtest::UtcTimeText(sealtest::UtcTimeSeconds(utc) + 600);
  }
  // The seal signature of `spec`, signed by openssl over the TBS_Sign of `signedSpec` (`spec` when
  // not given).
  std::string Make(const TbsSpec& spec, const TbsSpec* signedSpec = nullptr) {
    // With signedSpec the signature covers a TBS_Sign other than the one embedded, which is how
    // the kVerify case is made.
    const std::string tbs = sealtest::MakeTbs(signedSpec ? *signedSpec : spec, dir.path());
    const std::string signature = sealtest::OpensslSm2Sign(tbs, TheSigner().key, dir.path());
    return sealtest::MakeSealSignature(spec, signature, dir.path());
  }
  int Verify(const std::string& hash, const std::string& der) {
    return SealVerifySealClient(Base64(hash).c_str(), nullptr, 2, Base64(der).c_str());
  }

  testsupport::TempDir dir;
};

}  // namespace

// Each case changes a copy of the valid spec and makes and signs a fresh seal signature. Zero
// expects a return of 0 with the error code left at 0; anything else expects -1 and that code.
TEST_F(SealVerification, OpensslSealSignatures) {
  const Signer& signer = TheSigner();
  const TbsSpec valid = Spec();
  struct Case {
    const char* why;
    std::function<void(TbsSpec&)> change;
    int32_t code;  // 0: valid
    // This matches TbsSpec's default dataHash, 32 bytes of 0x11.
    std::string hash = std::string(32, '\x11');
  };
  std::vector<Case> cases = {
      {"valid", [](TbsSpec&) {}, 0},
      {"longer hash given: its first 32 bytes", [](TbsSpec&) {}, 0, std::string(32, '\x11') + "tail"},
      {"another hash", [](TbsSpec&) {}, err::kSealTampered, std::string(32, '\x12')},
      {"a hash of 31 bytes", [](TbsSpec&) {}, err::kHashData, std::string(31, '\x11')},
      {"a dataHash of 31 bytes", [](TbsSpec& s) { s.dataHash.resize(31); }, err::kSealTampered},
      {"a dataHash ending in zero bytes", [](TbsSpec& s) { s.dataHash.replace(30, 2, 2, '\0'); }, 0,
       std::string(30, '\x11') + std::string(2, '\0')},
      {"signed at the certificate's first moment", [&](TbsSpec& s) { s.timeInfo = signer.notBefore; }, 0},
      {"signed at its last", [&](TbsSpec& s) { s.timeInfo = signer.notAfter; }, 0},
      {"signed before the certificate", [](TbsSpec& s) { s.timeInfo = "990101000000Z"; }, err::kSealSignerExpired},
      {"signed after it", [](TbsSpec& s) { s.timeInfo = "491231235959Z"; }, err::kSealSignerExpired},
      {"no signing time", [](TbsSpec& s) { s.timeInfo.clear(); }, err::kSealSignerExpired},
      {"a signing time that does not convert", [](TbsSpec& s) { s.timeInfo = "2011041234xxZ"; },
       err::kSealSignerExpired},
      {"signed at the seal's first moment", [](TbsSpec& s) { s.seal.validStart = s.timeInfo; }, 0},
      {"signed at its last", [](TbsSpec& s) { s.seal.validEnd = s.timeInfo; }, 0},
      {"signed before the seal", [](TbsSpec& s) { s.seal.validStart = Later(s.timeInfo); }, err::kSealExpired},
      {"signed after it", [](TbsSpec& s) { s.seal.validEnd = "000101000000Z"; }, err::kSealExpired},
      {"a certificate valid past 2049 (GeneralizedTime)",
       [&](TbsSpec& s) {
         // The long certificate replaces both copies, and the time moves to the default seal end,
         // a moment after the short certificate's validity.
         s.certDer = s.seal.certDer = signer.longCert;
         s.timeInfo = "491231235959Z";
       },
       0},
      {"a seal of another holder", [](TbsSpec& s) { s.seal.certDer = std::string("\x30\x03\x02\x01\x01", 5); },
       err::kSealNoRight},
      {"a signer that is no certificate", [](TbsSpec& s) { s.certDer = "not a certificate"; }, err::kBase64ToBinary},
  };
  for (const Case& c : cases) {
    TbsSpec spec = valid;
    c.change(spec);
    // Reset first, so a success is seen to leave the code at 0 rather than at an earlier failure.
    State().lastErrorCode = 0;
    EXPECT_EQ(Verify(c.hash, Make(spec)), c.code == 0 ? 0 : -1) << c.why;
    EXPECT_EQ(GetErrorCode(), c.code) << c.why;
  }
}

TEST_F(SealVerification, WhatIsNotTheSignedSealSignature) {
  const TbsSpec valid = Spec();
  const std::string hash(32, '\x11');
  const std::string good = Make(valid);
  TbsSpec other = valid;
  // Only the time differs, which is enough to make this TBS_Sign differ from the one `good`
  // signed.
  other.timeInfo = Later(valid.timeInfo);
  struct Case {
    const char* why;
    std::string der;
    int32_t code;
  } cases[] = {
      {"a TBS_Sign other than the one signed", Make(other, &valid), err::kVerify},
      {"garbage", "garbage", err::kSealSignatureData},
      {"cut short", good.substr(0, good.size() - 1), err::kSealSignatureData},
      {"a byte after it", good + '\0', err::kSealSignatureData},
      {"no signature", sealtest::MakeSealSignature(valid, "", dir.path()), err::kDataFormat},
      // As OpenSSL's setter alone writes BIT STRINGs: the time with one unused bit, read as its bytes.
      {"the time written with an unused bit",
       [&] {
         TbsSpec spec = valid;
         // The unused bit is set in the TBS_Sign before signing and again in the outer DER, so the
         // signature still matches. The case expects success, with the time read as its bytes.
         const std::string tbs = sealtest::WithUnusedBits(sealtest::MakeTbs(spec, dir.path()), spec.timeInfo, 1);
         const std::string signature = sealtest::OpensslSm2Sign(tbs, TheSigner().key, dir.path());
         const std::string der = sealtest::MakeSealSignature(spec, signature, dir.path());
         return sealtest::WithUnusedBits(der, spec.timeInfo, 1);
       }(),
       0},
  };
  for (const Case& c : cases) {
    State().lastErrorCode = 0;
    EXPECT_EQ(Verify(hash, c.der), c.code == 0 ? 0 : -1) << c.why;
    EXPECT_EQ(GetErrorCode(), c.code) << c.why;
  }
  // Not Base64 at all, and an RSA reading of an SM2 seal signature.
  EXPECT_EQ(SealVerifySealClient(Base64(hash).c_str(), nullptr, 2, "%%%"), -1);
  EXPECT_EQ(GetErrorCode(), err::kSealSignatureData);
  State().lastErrorCode = 0;
  // Reading the same valid SM2 seal signature with 1 in place of 2 fails with kSealSignatureData.
  EXPECT_EQ(SealVerifySealClient(Base64(hash).c_str(), nullptr, 1, Base64(good).c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kSealSignatureData);
}

TEST_F(SealVerification, ItemsOfAnSm2SealSignature) {
  // Item 1 is given in local time: "201104123456Z", 12:34:56 UTC, becomes "2020-11-4 20:34:56",
  // eight hours ahead in Asia/Shanghai.
  const sealtest::ScopedTimeZone zone("Asia/Shanghai");
  TbsSpec spec = Spec();
  spec.timeInfo = "201104123456Z";
  const std::string signature = Base64(Make(spec));
  struct Case {
    int item;
    std::string expected;
  } cases[] = {
      {0, Base64(spec.seal.picture)},
      {1, "2020-11-4 20:34:56"},
      {3, Base64(spec.certDer)},
      {4, "Seal Signer"},
      {9, "before"},  // no such item: nothing written
  };
  for (const Case& c : cases) {
    // "before" shows whether the parser wrote anything. Item 9 expects it unchanged, and item 4 is
    // the CN of the subject /C=CN/CN=Seal Signer/OU=IT.
    std::string out = "before";
    SealParser(signature.c_str(), c.item, 2, out);
    EXPECT_EQ(out, c.expected) << c.item;
  }
  // The hash is appended, in lower-case hexadecimal.
  std::string hex;
  // SealParser appends rather than replaces: each call adds 64 hex digits for 32 bytes of 0x11, so
  // two calls give 128 '1's.
  SealParser(signature.c_str(), 2, 0, hex);
  SealParser(signature.c_str(), 2, 0, hex);
  EXPECT_EQ(hex, std::string(128, '1'));
  // No signing time: nothing, rather than 1970.
  spec.timeInfo.clear();
  std::string out = "before";
  // With an empty signing time, item 1 writes nothing, and `out` keeps "before".
  SealParser(Base64(Make(spec)).c_str(), 1, 2, out);
  EXPECT_EQ(out, "before");
  // Not a seal signature.
  SealParser("garbage", 3, 2, out);
  EXPECT_EQ(out, "before");
  EXPECT_EQ(GetErrorCode(), err::kSealSignatureData);
}

TEST(SealNames, CommonNameOfADistinguishedName) {
  struct Case {
    const char* dn;
    const char* cn;
  } cases[] = {{"CN=Signer A,OU=IT,C=CN", "Signer A"}, {"C=CN,CN=Last", "Last"}, {"OU=IT,C=CN", ""}, {"", ""}};
  // The CN is found first or last in the DN; a DN without one, or an empty DN, gives an empty
  // name.
  for (const Case& c : cases) EXPECT_EQ(seals::GetCommonNameFromDN(c.dn), c.cn) << c.dn;
}
