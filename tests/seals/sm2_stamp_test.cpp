// SealInitClient and SealSignSeal for SM2 signers on the software keys, end to end: the key found,
// the PIN, the seal chosen from our provider; the seal signatures taken apart with `openssl
// asn1parse` and their signatures checked with `openssl dgst`, then verified and parsed by ours.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/text.h"
#include "seals/asn1/seal_asn1.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/skf/key_login.h"
#include "tests/seals/seal_client_fixture.h"
#include "tests/seals/seal_conf.h"

using namespace sablin;
using namespace sm2test;
using sealtest::SealClient;
using testsupport::CallsOf;
using testsupport::ReadCallLog;

namespace {

std::string Hash(char fill) { return std::string(32, fill); }

struct Parts {
  std::string toSign, seal, timeInfo, dataHash, cert, signature;  // DER of the first two, contents of the rest
  std::vector<sm2test::Asn1Item> items;
};

// A seal signature taken apart by openssl.
Parts TakeApart(const std::string& base64, const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "stamp.der";
  const std::string der = FromBase64(base64);
  testsupport::WriteFile(file, der);
  Parts parts;
  parts.items = Asn1Parse(file);
  auto whole = [&](const Asn1Item& item) { return der.substr(item.offset, item.header + item.length); };
  int bitStrings = 0;
  for (const Asn1Item& item : parts.items) {
    if (item.depth == 1 && item.Is("SEQUENCE")) parts.toSign = whole(item);
    if (item.depth == 1 && item.Is("BIT STRING")) parts.signature = ContentOf(file, item).substr(1);
    if (item.depth == 2 && item.Is("SEQUENCE")) parts.seal = whole(item);
    if (item.depth == 2 && item.Is("BIT STRING")) {
      (bitStrings++ == 0 ? parts.timeInfo : parts.dataHash) = ContentOf(file, item);
    }
    if (item.depth == 2 && item.Is("OCTET STRING")) parts.cert = ContentOf(file, item);
  }
  return parts;
}

}  // namespace

TEST_F(SealClient, TheSignerOnTheSecondKeyStampsWithItsSeal) {
  Use("Soft User B", "乙章");
  std::string out = "untouched";
  SealInitClient(out);
  ASSERT_NE(out, "untouched") << GetErrorCode();
  // Picture, algorithm and the signer's common name.
  EXPECT_EQ(out, sealtest::Base64(sealtest::PictureOfSeal(sealB)) + ";SM2;Soft User B");
  EXPECT_EQ(State().selectedSeal, sealtest::Base64(sealB));
  EXPECT_EQ(dialogs, 1);
  // The first key was connected, searched and let go; the seals listed are the second key's.
  auto log = ReadCallLog(keys);
  auto connects = CallsOf(log, "SKF_ConnectDev");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[0]["name"], "SoftKey-A");
  EXPECT_EQ(connects[1]["name"], "SoftKey-B");
  EXPECT_EQ(CloseProblems(), "");
  auto lists = CallsOf(provider.Log(), "SES_GetSealList");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back()["device"], "SoftKey-B");

  // The PIN is cached: a second choice asks for none.
  out.clear();
  SealInitClient(out);
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(dialogs, 1);

  keys.StartCallLog();
  const std::string hash = Hash('\x5A') + "more than 32 bytes";
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const std::string stamp = Stamp(hash);
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(CloseProblems(), "");

  Parts parts = TakeApart(stamp, dir.path());
  // SEQUENCE { SEQUENCE { INTEGER 1, SESeal, BIT STRING, BIT STRING, IA5String, OCTET STRING, OID },
  // BIT STRING }, as openssl reads it.
  std::vector<std::string> shape;
  for (const sm2test::Asn1Item& item : parts.items) {
    if (item.depth > 2) continue;
    std::string kind = item.text.substr(6);
    kind = kind.substr(0, kind.find_first_of(":[") == std::string::npos ? kind.size() : kind.find_first_of(":["));
    while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    shape.push_back(std::to_string(item.depth) + " " + kind + " " + std::to_string(item.length));
  }
  const std::string certificate = keys.Der("B-sign");
  const std::vector<std::string> expected = {
      "0 SEQUENCE " + std::to_string(parts.items[0].length),
      "1 SEQUENCE " + std::to_string(parts.items[1].length),
      "2 INTEGER 1",
      "2 SEQUENCE " + std::to_string(sealB.size() - parts.items[3].header),
      "2 BIT STRING 14",  // 13 bytes and the unused-bits byte
      "2 BIT STRING 33",
      "2 IA5STRING 0",
      "2 OCTET STRING " + std::to_string(certificate.size()),
      "2 OBJECT 8",
      "1 BIT STRING " + std::to_string(parts.signature.size() + 1),
  };
  EXPECT_EQ(shape, expected);
  EXPECT_EQ(Asn1Objects(parts.items).back(), "SM2-with-SM3");
  // The provider's seal, byte for byte; the time now; the hash's first 32 bytes; the signer.
  EXPECT_EQ(sealtest::Hex(parts.seal), sealtest::Hex(sealB));
  ASSERT_EQ(parts.timeInfo.size(), 14u);
  EXPECT_EQ(parts.timeInfo[0], '\0');
  const int64_t signedAt = sealtest::UtcTimeSeconds(parts.timeInfo.substr(1));
  EXPECT_GE(signedAt, before);
  EXPECT_LE(signedAt, after);
  EXPECT_EQ(parts.timeInfo.back(), 'Z');
  EXPECT_EQ(parts.dataHash, std::string(1, '\0') + Hash('\x5A'));
  EXPECT_EQ(parts.cert, certificate);
  // The key's signature over the TBS_Sign, as openssl checks it.
  EXPECT_TRUE(sealtest::OpensslSm2Verifies(parts.toSign, parts.signature, keys.PublicKeyPem("B-sign"), dir.path()));

  // Our verification and parser agree.
  EXPECT_EQ(SealVerifySealClient(ToBase64(Hash('\x5A')).c_str(), nullptr, 2, stamp.c_str()), 0);
  std::string hex;
  SealParser(stamp.c_str(), 2, 2, hex);
  std::string expectedHex;
  for (int i = 0; i < 32; ++i) expectedHex += "5a";
  EXPECT_EQ(hex, expectedHex);

  // A second stamp differs in the time and the signature only.
  Parts again = TakeApart(Stamp(hash), dir.path());
  EXPECT_EQ(again.seal, parts.seal);
  EXPECT_EQ(again.dataHash, parts.dataHash);
  EXPECT_EQ(again.cert, parts.cert);
  EXPECT_NE(again.signature, parts.signature);
  EXPECT_EQ(dialogs, 1);  // the cached PIN signs
}

TEST_F(SealClient, ATimeStampAddressStillGivesTheSigningTime) {
  SetConfig("TimeStampURL", "http://tsa.example/");
  Use("Soft User A", "甲章");
  std::string out;
  SealInitClient(out);
  ASSERT_FALSE(out.empty()) << GetErrorCode();
  const std::string stamp = Stamp(Hash('\x01'));
  EXPECT_EQ(TakeApart(stamp, dir.path()).timeInfo.size(), 14u);
  EXPECT_EQ(SealVerifySealClient(ToBase64(Hash('\x01')).c_str(), nullptr, 2, stamp.c_str()), 0);
}

TEST_F(SealClient, StampingRefusesWhatItCannotStamp) {
  // No signer yet.
  std::string out = "untouched";
  SealSignSeal(ToBase64(Hash('\x01')).c_str(), nullptr, out);
  EXPECT_EQ(GetErrorCode(), err::kSealNotInitialized);
  EXPECT_EQ(out, "untouched");

  Use("Soft User A", "甲章");
  SealInitClient(out);
  ASSERT_NE(out, "untouched");
  const std::string chosen = State().selectedSeal;
  struct Case {
    const char* why;
    std::string seal;  // Base64
    std::string hash;  // Base64
    int32_t code;
  } cases[] = {
      {"a seal that does not decode", ToBase64("not a seal"), ToBase64(Hash('\x01')), err::kSealData},
      {"a seal that is no Base64", "%%%", ToBase64(Hash('\x01')), err::kSealData},
      {"a seal of another holder", sealtest::Base64(sealB), ToBase64(Hash('\x01')), err::kSealNoRight},
      {"a hash of 31 bytes", chosen, ToBase64(std::string(31, '\x01')), err::kHashData},
      {"no hash", chosen, "", err::kHashData},
      {"a hash that is no Base64", chosen, "@@@@", err::kHashData},
  };
  for (const Case& c : cases) {
    State().selectedSeal = c.seal;
    State().lastErrorCode = 0;
    out = "untouched";
    SealSignSeal(c.hash.c_str(), nullptr, out);
    EXPECT_EQ(GetErrorCode(), c.code) << c.why;
    EXPECT_EQ(out, "untouched") << c.why;
  }
  EXPECT_EQ(dialogs, 1);  // none of them reached the key
}

TEST_F(SealClient, EveryFailureOfTheChoiceResetsTheSealState) {
  struct Case {
    const char* why;
    std::function<void()> arrange;
    int32_t code;
  } cases[] = {
      {"no key type for the signer's provider", [this] { SetConfig("cspname", "Another CSP"); }, err::kLoadLibrary},
      {"a device library without a function",
       [this] { SetConfig("gmdll", testsupport::SoftKeyLibraryWithout("SKF_VerifyPIN")); }, err::kLoadLibrary},
      {"no key plugged in",
       [this] {
         keys.Tool("unplug SoftKey-A");
         keys.Tool("unplug SoftKey-B");
       },
       err::kEnumDevice},
      {"the certificate on no key", [this] { keys.Tool("remove-device SoftKey-B"); }, err::kOpenContainer},
      {"the PIN dialog cancelled", [this] { typed.clear(); }, err::kVerifyPin},
      {"the seal dialog cancelled", [this] { sealName.clear(); }, err::kSealNotChosen},
      {"no seal for the key", [this] { provider.Tool("remove-seal SoftKey-B B1"); }, err::kSealNotChosen},
      {"no seal provider", [this] { SetConfig("sealdll", ""); }, err::kSealNotChosen},
      {"the signer not chosen", [this] { chooser.name = "nobody"; }, err::kChooseCert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fresh();
    Use("Soft User B", "乙章");
    // A chosen seal and signer from before are dropped.
    State().selectedSeal = "earlier";
    State().sealSignerRecord = Record("A-sign");
    c.arrange();
    keys.StartCallLog();
    std::string out = "untouched";
    SealInitClient(out);
    EXPECT_EQ(GetErrorCode(), c.code);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(State().selectedSeal, "");
    EXPECT_FALSE(certs::HasCertificate(State().sealSignerRecord));
    EXPECT_EQ(CloseProblems(), "");
  }
}

TEST_F(SealClient, APinThatTheKeyNoLongerTakesEmptiesTheCache) {
  Use("Soft User B", "乙章");
  std::string out;
  SealInitClient(out);
  ASSERT_FALSE(out.empty());
  ASSERT_FALSE(sablin::skf::CallerPinCache().pin.empty());
  ASSERT_EQ(keys.Tool("set-pin SoftKey-B APP --pin 11112222"), 0);
  out = "untouched";
  SealInitClient(out);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(sablin::skf::CallerPinCache().pin.empty());
  EXPECT_TRUE(sablin::skf::CallerPinCache().certificate.empty());
  EXPECT_EQ(dialogs, 1);  // the cached PIN was tried, no dialog
}

TEST_F(SealClient, OnlyTheSignerHimselfMayRemoveHisStamp) {
  Use("Soft User A", "甲章");
  std::string out;
  SealInitClient(out);
  const std::string stamp = Stamp(Hash('\x02'));
  State().lastErrorCode = -424242;
  // A himself: his key signs what his certificate verifies.
  EXPECT_EQ(SealDropSeal(stamp.c_str(), 2), 0);
  EXPECT_EQ(GetErrorCode(), -424242);
  // B is not A.
  Use("Soft User B", "");
  EXPECT_EQ(SealDropSeal(stamp.c_str(), 2), -1);
  EXPECT_EQ(GetErrorCode(), err::kSealNotOwner);
  // Not a seal signature.
  EXPECT_EQ(SealDropSeal(ToBase64("garbage").c_str(), 0), -1);
  EXPECT_EQ(GetErrorCode(), err::kSealSignatureData);
}
