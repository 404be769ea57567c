// The seal types against seals that openssl makes from a configuration alone, the BIT STRING
// encoding, and the time texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "seals/asn1/asn1_time.h"
#include "seals/asn1/seal_asn1.h"
#include "tests/seals/seal_conf.h"
#include "tests/support/support.h"

namespace {

using sealtest::Hex;
using Bytes = std::vector<uint8_t>;

// Byte-vector and string views of the same bytes. They are used to feed DER to the decoders and to
// compare what comes out.
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string ToString(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// Gives the DER of an ASN.1 value as a string, or an empty string when encoding fails, so a
// failure shows up as a hex mismatch in the comparisons.
template <class T>
std::string Encode(const T& value) {
  auto der = gm::EncodeDer(value);
  return der ? std::string(der->begin(), der->end()) : std::string();
}

// Each test gets its own temporary folder, where MakeSeal and its siblings write the openssl-made
// seals.
class SealAsn1 : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

}  // namespace

TEST_F(SealAsn1, OpensslSealsReadAndComeBackByteForByte) {
  using Ext = sealtest::SealSpec::Ext;
  // The extension list is tried three ways: absent, present with critical written as an explicit
  // FALSE, and present with critical left out.
  for (Ext ext : {Ext::None, Ext::ExplicitFalse, Ext::Omitted}) {
    sealtest::SealSpec spec;
    spec.ext = ext;
    const std::string der = sealtest::MakeSeal(spec, dir.path());
    gm::Asn1Ptr<SESeal> seal = gm::DecodeDer<SESeal>(ToBytes(der));
    ASSERT_TRUE(seal) << static_cast<int>(ext);
    // Re-encoding must give back the openssl bytes exactly. That holds only if decoding keeps
    // every optional and default field as it came.
    EXPECT_EQ(Hex(Encode(*seal)), Hex(der)) << static_cast<int>(ext);
    const SES_SealInfo* info = seal->esealInfo;
    EXPECT_EQ(ToString(seals::StringBytes(info->property->certList)), spec.certDer);
    EXPECT_EQ(ToString(seals::StringBytes(info->picture->data)), spec.picture);
    EXPECT_EQ(ToString(seals::StringBytes(info->property->validEnd)), spec.validEnd);
    if (ext == Ext::None) {
      EXPECT_EQ(info->extDatas, nullptr);
    } else {
      ASSERT_EQ(sk_ExtData_num(info->extDatas), 1);
      // An explicit FALSE reads as 0 and an omitted one as -1. Keeping the two apart is what lets
      // each encode back as it was.
      EXPECT_EQ(sk_ExtData_value(info->extDatas, 0)->critical, ext == Ext::ExplicitFalse ? 0 : -1);
    }
  }
}

TEST_F(SealAsn1, FormsOtherThanTheProvidersAreRefused) {
  struct Case {
    const char* why;
    sealtest::SealSpec spec;
  } cases[] = {
      {"certList as a sequence of certificates", {}},
      {"extDatas untagged", {}},
      {"validStart as GeneralizedTime", {}},
  };
  // Each case starts from the default spec and changes one thing afterwards, so openssl still
  // makes a well-formed seal that differs only in that one form.
  cases[0].spec.certListAsSequence = true;
  cases[1].spec.ext = sealtest::SealSpec::Ext::Untagged;
  cases[2].spec.validStart = "20200101000000Z";
  cases[2].spec.validStartGeneralized = true;
  for (const Case& c : cases) {
    const std::string der = sealtest::MakeSeal(c.spec, dir.path());
    ASSERT_FALSE(der.empty()) << c.why;
    EXPECT_FALSE(gm::DecodeDer<SESeal>(ToBytes(der))) << c.why;
  }
  // Cut short, a byte more, and the outer length lying.
  const std::string good = sealtest::MakeSeal({}, dir.path());
  // One byte short, one trailing NUL byte, and one byte of the outer header raised by one: each
  // must fail the whole decode.
  EXPECT_FALSE(gm::DecodeDer<SESeal>(ToBytes(good.substr(0, good.size() - 1))));
  EXPECT_FALSE(gm::DecodeDer<SESeal>(ToBytes(good + '\0')));
  std::string lying = good;
  lying[2] = static_cast<char>(lying[2] + 1);
  EXPECT_FALSE(gm::DecodeDer<SESeal>(ToBytes(lying)));
}

TEST_F(SealAsn1, SignatureOfOpensslReadsAndComesBack) {
  sealtest::TbsSpec spec;
  spec.certDer = "\x30\x03\x02\x01\x02";
  const std::string tbs = sealtest::MakeTbs(spec, dir.path());
  const std::string der = sealtest::MakeSealSignature(spec, "\x30\x06\x02\x01\x01\x02\x01\x01", dir.path());
  gm::Asn1Ptr<SES_Signature> signature = gm::DecodeDer<SES_Signature>(ToBytes(der));
  ASSERT_TRUE(signature);
  EXPECT_EQ(Hex(Encode(*signature)), Hex(der));
  // The decoded toSign must encode exactly as the TBS made on its own from the same spec.
  EXPECT_EQ(Hex(Encode(*signature->toSign)), Hex(tbs));
  EXPECT_EQ(ToString(seals::StringBytes(signature->toSign->timeInfo)), spec.timeInfo);
  EXPECT_EQ(ToString(seals::StringBytes(signature->toSign->dataHash)), spec.dataHash);
}

TEST(SealBitString, WholeBytesWrittenAndReadWhateverTheUnusedBits) {
  // A hash ending in zero bytes keeps them: 03 21 00 and all 32 bytes.
  Bytes hash(32, 0xAB);
  hash[30] = hash[31] = 0;
  gm::Asn1Ptr<SES_Signature> signature(SES_Signature_new());
  ASSERT_TRUE(seals::SetBitStringBytes(signature->toSign->dataHash, hash));
  unsigned char* der = nullptr;
  int length = i2d_ASN1_BIT_STRING(signature->toSign->dataHash, &der);
  // Tag 03, length 0x21 = 33 (one unused-bits byte plus 32 hash bytes), then 00 unused bits.
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(der), length)), "032100" + Hex(ToString(hash)));
  OPENSSL_free(der);

  // The time text ends in 'Z' (0x5A, one trailing zero bit): still 0 unused bits.
  const std::string time = "201104123456Z";
  // 'Z' is 0x5A, whose lowest bit is zero. The setter must still write 0 unused bits so that all
  // 13 bytes count as whole bytes.
  ASSERT_TRUE(seals::SetBitStringBytes(signature->toSign->timeInfo, ToBytes(time)));
  der = nullptr;
  length = i2d_ASN1_BIT_STRING(signature->toSign->timeInfo, &der);
  // Length 0x0E = 14: the unused-bits byte plus the 13 time characters.
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(der), 3)), "030E00");
  OPENSSL_free(der);

  // As OpenSSL's setter alone writes it (one unused bit), it reads back as the same 13 bytes and
  // encodes as it came.
  const std::string written = "\x03\x0E\x01" + time;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(written.data());
  ASN1_BIT_STRING* read = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(written.size()));
  ASSERT_TRUE(read);
  EXPECT_EQ(ToString(seals::StringBytes(read)), time);
  der = nullptr;
  length = i2d_ASN1_BIT_STRING(read, &der);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(der), length)), Hex(written));
  OPENSSL_free(der);
  ASN1_BIT_STRING_free(read);

  // An empty value: 03 01 00.
  ASSERT_TRUE(seals::SetBitStringBytes(signature->toSign->timeInfo, {}));
  der = nullptr;
  length = i2d_ASN1_BIT_STRING(signature->toSign->timeInfo, &der);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(der), length)), "030100");
  OPENSSL_free(der);
}

TEST(SealAsn1New, EveryFieldDownToTheLeavesExists) {
  gm::Asn1Ptr<SES_Signature> signature(SES_Signature_new());
  ASSERT_TRUE(signature && signature->toSign && signature->toSign->seal);
  const SES_SealInfo* info = signature->toSign->seal->esealInfo;
  ASSERT_TRUE(info && info->header && info->property && info->picture && signature->toSign->seal->signInfo);
  EXPECT_EQ(info->extDatas, nullptr);
  // certList exists but is empty, and the optional extension list is left null.
  EXPECT_EQ(ASN1_STRING_length(info->property->certList), 0);
}

// Each case gives the text, 1 for the GeneralizedTime grammar or 0 for UTCTime, the expected error
// code, and the seconds since 1970 UTC. The zone shifts the result: +0800 is 8 × 3600 = 28800
// seconds earlier than Z (1604493296 − 28800 = 1604464496), and -0130 is 5400 seconds later.
// Omitted seconds count as 0, so the value is 56 lower. In UTCTime a time before 1970 is error 2,
// while GeneralizedTime gives negative seconds with error 0.
TEST(Asn1Time, Texts) {
  struct Case {
    const char* text;
    int generalized;
    int err;
    int64_t seconds;
  } cases[] = {
      {"201104123456Z", 0, 0, 1604493296},
      {"201104123456+0800", 0, 0, 1604464496},
      {"201104123456-0130", 0, 0, 1604493296 + 5400},
      {"2011041234Z", 0, 0, 1604493240},
      {"491231235959Z", 0, 0, 2524607999},
      {"500101000000Z", 0, 0, -631152000},
      {"201104123456", 0, 1, 0},     // no zone
      {"20201104123456Z", 0, 1, 0},  // GeneralizedTime in the UTCTime grammar: month 20
      {"201304123456Z", 0, 1, 0},    // month 13
      {"", 0, 1, 0},
      {"201104123456Z+", 0, 1, 0},     // trailing
      {"201104123456+1300", 0, 1, 0},  // zone hours up to 12
      {"201104123456+08", 0, 1, 0},    // zone minutes missing
      {"2011041234a6Z", 0, 1, 0},
      {"700101003000+0100", 0, 2, 0},  // before 1970
      {"21000301000000Z", 1, 0, 4107542400},
      {"19000301000000Z", 1, 0, -2203891200},
      {"20201104123456.5Z", 1, 0, 1604493296},
      {"20201104123456,25Z", 1, 0, 1604493296},
      {"20500101000000Z", 1, 0, 2524608000},
      {"19691231235959Z", 1, 0, -1},
      {"19700101000000Z", 1, 0, 0},
      {"201104123456Z", 1, 1, 0},  // UTCTime in the GeneralizedTime grammar
  };
  for (const Case& c : cases) {
    // This start value is never among the expected codes, so an error left unwritten fails the
    // check.
    int err = -7;
    EXPECT_EQ(seals::Asn1TimeToTime(c.text, static_cast<int>(std::strlen(c.text)), &err, c.generalized), c.seconds)
        << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    // A null error pointer must give the same seconds.
    EXPECT_EQ(seals::Asn1TimeToTime(c.text, static_cast<int>(std::strlen(c.text)), nullptr, c.generalized), c.seconds)
        << c.text;
  }
  // The length counts, not a NUL: the zone cut off is no zone.
  EXPECT_EQ(seals::Asn1TimeToTime("201104123456Z", 12, nullptr, 0), 0);
}

TEST(Asn1Time, GeneralizedWithoutZoneIsLocalTime) {
  // The zone is set for this scope only. 12:34:56 in this zone is 04:34:56 UTC, the same instant
  // as the +0800 case above.
  const sealtest::ScopedTimeZone zone("Asia/Shanghai");
  int err = -1;
  EXPECT_EQ(seals::Asn1TimeToTime("20201104123456", 14, &err, 1), 1604464496);
  EXPECT_EQ(err, 0);
}

TEST(Asn1Time, FieldsLeaveTheCursorOnWhatTheyCannotRead) {
  const char* text = "12x4";
  const char* p = text;
  int err = 0;
  // Reads two digits in 0 to 99 and moves the cursor past them.
  EXPECT_EQ(seals::ParseTimeField(&p, 2, 0, 99, &err), 12);
  EXPECT_EQ(err, 0);
  // The x is not a digit, so the error is set, 0 is returned, and the cursor stays on the field it
  // could not read.
  EXPECT_EQ(seals::ParseTimeField(&p, 2, 0, 99, &err), 0);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(p, text + 2);
  p = "75";
  err = 0;
  EXPECT_EQ(seals::ParseTimeField(&p, 2, 1, 12, &err), 75);  // out of range: still returned
  EXPECT_EQ(err, 1);
}

TEST(Asn1Time, ValuesByTheirOwnType) {
  ASN1_TIME* time = ASN1_TIME_new();
  ASSERT_TRUE(ASN1_TIME_set_string(time, "20500101000000Z"));  // GeneralizedTime from 2050 on
  ASSERT_EQ(ASN1_STRING_type(time), V_ASN1_GENERALIZEDTIME);
  // Each value is read by its own type: the GeneralizedTime grammar here, and UTCTime after the
  // next set_string, which writes a 13-character text.
  EXPECT_EQ(seals::TimeSeconds(time), 2524608000);
  ASSERT_TRUE(ASN1_TIME_set_string(time, "201104123456Z"));
  EXPECT_EQ(seals::TimeSeconds(time), 1604493296);
  ASN1_STRING_set(time, "2011041234xxZ", 13);  // does not convert: no value, not 1970
  EXPECT_EQ(seals::TimeSeconds(time), std::nullopt);
  ASN1_TIME_free(time);
}
