/*
 * Checks the certificate record and its text helpers against openssl and date(1) on fixture
 * certificates, and against certificates built by testcerts::Make for each single rule. The rules
 * covered are serial sign bytes, key-usage classes, the first attribute of each RDN, string types,
 * extension values, local-time dates, cuts on character boundaries and refused input. The helpers
 * in the anonymous namespace run openssl on a fixture's PEM file and turn its "key=value" output
 * into the record's form, so each field can be compared directly. Tests that check dates use a
 * fixture that fixes the time zone to Asia/Shanghai first.
 */
#include "signing/certs/cert_record.h"

#include <cstdlib>
#include <ctime>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/text.h"
#include "signing/certs/cert_text.h"
#include "tests/signing/certs/test_cert.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

using namespace sablin::certs;
using platform::Gbk;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// ASN.1 universal tag numbers of the string types used for name values: UTF8String,
// PrintableString, T61String, IA5String and BMPString.
constexpr int kUtf8 = 12, kPrintable = 19, kT61 = 20, kIa5 = 22, kBmp = 30;

// Expected dates here are Beijing dates, so TZ is set and tzset is called before each case, making
// local-time conversions use UTC+8 whatever the machine's zone.
class LocalTimeOfChina : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
};

// d2i_X509 moves the pointer it is given past what it read, which is why a copy of der.data() is
// passed; input that does not parse gives a null X509Ptr.
platform::X509Ptr Parse(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  return platform::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Runs openssl x509 on the named fixture's PEM file with the given options and returns its output;
// the path is shell-quoted, the options are passed as they are.
std::string Openssl(const std::string& name, const std::string& options) {
  auto pem = testsupport::CertFixtureFiles() / (name + ".pem");
  return RunCommand("openssl x509 -noout -in " + ShellQuote(pem.string()) + " " + options).output;
}

// A value of "key=value\n" output.
std::string After(const std::string& text, const std::string& key) {
  auto start = text.find(key + "=");
  // A key that is absent gives an empty string.
  if (start == std::string::npos) return {};
  start += key.size() + 1;
  // When no newline follows the value, find returns npos and substr takes the rest of the text.
  return text.substr(start, text.find('\n', start) - start);
}

// openssl's reversed, unescaped DN with the record's attribute prefixes.
std::string ExpectedDn(const std::string& name, const char* which) {
  // openssl is asked for UTF-8, comma separators, reversed order and short names, the form the
  // record's name texts take; the value after "subject=" or "issuer=" is then taken.
  std::string dn = After(Openssl(name, std::string("-") + which + " -nameopt utf8,sep_comma_plus,dn_rev,sname"), which);
  std::string out;
  std::istringstream items(dn);
  std::string item;
  while (std::getline(items, item, ',')) {
    // openssl's short names ST and emailAddress become the record's S and E; other prefixes such
    // as CN, O and C stay as they are.
    if (item.rfind("ST=", 0) == 0) item = "S=" + item.substr(3);
    if (item.rfind("emailAddress=", 0) == 0) item = "E=" + item.substr(13);
    out += (out.empty() ? "" : ",") + item;
  }
  // The record's texts are GBK, so the expected text is converted before the comparison.
  return platform::Utf8ToGbk(out);
}

// The serial as the record gives it: openssl's hex with the INTEGER's sign byte.
std::string ExpectedSerial(const std::string& name) {
  // openssl prints the serial as hex with no sign byte, for example "80" for 128.
  std::string hex = After(Openssl(name, "-serial"), "serial");
  // An odd count of digits gets a leading zero, so "A0201" becomes "0A0201".
  if (hex.size() % 2) hex = "0" + hex;
  // A first digit from 8 to F means the top bit is set, which a DER INTEGER keeps positive with a
  // leading 00 byte; so "80" becomes "0080", as the record prints it.
  if (std::string("89ABCDEF").find(hex[0]) != std::string::npos) hex = "00" + hex;
  return hex;
}

// The date of "notBefore=Mar  1 00:00:00 2020 GMT" in local time, by date(1).
std::string ExpectedDate(const std::string& name, const char* which) {
  bool start = std::string(which) == "notBefore";
  // notBefore reads -startdate; any other name reads -enddate.
  std::string date = After(Openssl(name, start ? "-startdate" : "-enddate"), which);
  // date(1) parses openssl's GMT text and prints it in the fixture's zone as year, month and day
  // without zero padding, for example "2020年3月1日".
  std::string text = RunCommand("date -d " + ShellQuote(date) + " '+%Y年%-m月%-d日'").output;
  return platform::Utf8ToGbk(text.substr(0, text.find('\n')));
}

// The key-usage class from openssl's names of the bits.
int ExpectedUsage(const std::string& name) {
  std::string text = Openssl(name, "-ext keyUsage");
  // No keyUsage extension gives -1, as GetKeyUsageClass is expected to.
  if (text.find("Key Usage") == std::string::npos) return -1;
  // Each name's bit as it sits in the first byte of the BIT STRING, digital signature being the
  // top bit.
  static const std::pair<const char*, int> kBits[] = {{"Digital Signature", 0x80},
                                                      {"Non Repudiation", 0x40},
                                                      {"Key Encipherment", 0x20},
                                                      {"Data Encipherment", 0x10},
                                                      {"Key Agreement", 0x08}};
  int bits = 0;
  for (auto [label, bit] : kBits) {
    if (text.find(label) != std::string::npos) bits |= bit;
  }
  // Only these exact sets are classed: key and data encipherment, with or without key agreement,
  // as 1; digital signature alone or with non repudiation as 2; any other mix, such as 0xA0, gives
  // -1.
  if (bits == 0x30 || bits == 0x38) return 1;
  if (bits == 0xC0 || bits == 0x80) return 2;
  return -1;
}

}  // namespace

TEST_F(LocalTimeOfChina, FixtureRecordsAgreeWithOpenssl) {
  for (const char* name : {"rsa-sign", "rsa-enc", "rsa-nousage", "sm2-sign", "sm2-enc", "rsa-bmp", "rsa-semicolon",
                           "sm2-under-rsa", "rsa-under-sm2"}) {
    SCOPED_TRACE(name);
    auto der = testsupport::FixtureDer(name);
    CertInfoRecord record;
    // Filling the record with 0x5A first lets the checks below show that FillCertInfoRecord writes
    // zeros past each text instead of leaving old bytes.
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(FillCertInfoRecord(der, "csp", record), FillResult::Filled);
    auto cert = Parse(der);
    EXPECT_EQ(GetSubjectText(cert.get()), ExpectedDn(name, "subject"));
    EXPECT_EQ(GetIssuerText(cert.get()), ExpectedDn(name, "issuer"));
    std::string subject = GetSubjectText(cert.get());
    // The record's CN is compared with the CN value in the subject text, cut at the next comma.
    std::string cn = subject.substr(subject.find("CN=") + 3);
    EXPECT_EQ(FieldText(record.subjectCN), cn.substr(0, cn.find(',')));
    EXPECT_EQ(FieldText(record.serialNumber), ExpectedSerial(name));
    // Prefixing "email=" lets After find its key even when openssl prints no address, giving an
    // empty expected value; with addresses, only the first line counts.
    EXPECT_EQ(FieldText(record.email), After("email=" + Openssl(name, "-email"), "email"));
    EXPECT_EQ(FieldText(record.validFrom), ExpectedDate(name, "notBefore"));
    EXPECT_EQ(FieldText(record.validTo), ExpectedDate(name, "notAfter"));
    EXPECT_EQ(record.usage, ExpectedUsage(name));
    // The record's algorithm is expected to be 2 when openssl names the signature SM2-with-SM3 and
    // 1 otherwise.
    bool sm2 = Openssl(name, "-text").find("Signature Algorithm: SM2-with-SM3") != std::string::npos;
    EXPECT_EQ(record.algorithm, sm2 ? 2 : 1);
    EXPECT_EQ(FieldText(record.certificate), base64::Encode(der));
    EXPECT_EQ(FieldText(record.cspName), "csp");
    // Everything after a text is zero up to the end of its field.
    EXPECT_EQ(record.subjectCN[255], 0);
    // Index 4 is one past the terminator of "csp"; it would still hold 0x5A if only a terminator
    // were written.
    EXPECT_EQ(record.cspName[4], 0);
    EXPECT_EQ(record.certificate[4095], 0);
  }
}

// A DER INTEGER keeps a leading 00 byte when its top bit would read as a sign, and the record
// prints every byte: 0x80 gives "0080", 0x7F gives "7F", zero is the single byte "00".
TEST(CertRecord, SerialNumberKeepsItsSignByte) {
  CertInfoRecord fixture{};
  ASSERT_EQ(FillCertInfoRecord(testsupport::FixtureDer("rsa-enc"), "", fixture), FillResult::Filled);
  EXPECT_STREQ(fixture.serialNumber, "0080");
  struct Case {
    uint64_t serial;
    const char* hex;
  } cases[] = {
      {0x0A0201, "0A0201"}, {0x80, "0080"}, {0x7F, "7F"}, {0, "00"}, {0xFFFFFFFFFFFFFFFF, "00FFFFFFFFFFFFFFFF"}};
  for (const auto& c : cases) {
    testcerts::Spec spec;
    spec.serial = c.serial;
    CertInfoRecord record{};
    ASSERT_EQ(FillCertInfoRecord(testcerts::Make(spec), "", record), FillResult::Filled);
    EXPECT_STREQ(record.serialNumber, c.hex);
  }
}

TEST(CertRecord, KeyUsageClasses) {
  struct Case {
    std::vector<uint8_t> bits;
    int usage;
  } cases[] = {{{0x80}, 2},  {{0xC0}, 2}, {{0x30}, 1},       {{0x38}, 1},       {{0xA0}, -1},
               {{0x20}, -1}, {{}, -1},    {{0x80, 0x80}, 2}, {{0x00, 0x80}, -1}};
  // Only the first byte of the bits counts: {0x80, 0x80} classes as 2, while {0x00, 0x80} has no
  // bit in its first byte and gives -1, as does an empty BIT STRING.
  for (const auto& c : cases) {
    testcerts::Spec spec;
    spec.extensions = {testcerts::KeyUsage(c.bits)};
    auto cert = Parse(testcerts::Make(spec));
    // The first bits byte, or -1 for no bits, names the failing case.
    EXPECT_EQ(GetKeyUsageClass(cert.get()), c.usage) << int(c.bits.empty() ? -1 : c.bits[0]);
  }
  testcerts::Spec none;
  EXPECT_EQ(GetKeyUsageClass(Parse(testcerts::Make(none)).get()), -1);
  testcerts::Spec broken;
  broken.extensions = {{"2.5.29.15", {0x04, 0x01, 0x80}}};  // not a BIT STRING
  // A value that is not a BIT STRING is classed -1.
  EXPECT_EQ(GetKeyUsageClass(Parse(testcerts::Make(broken)).get()), -1);
}

TEST(CertRecord, NamesTakeTheFirstAttributeOfEachRdn) {
  testcerts::Spec spec;
  // Items are added in order, each in an RDN of its own unless sameRdn joins it to the previous
  // one.
  spec.subject = {{"2.5.4.6", kPrintable, "CN"}, {"2.5.4.10", kUtf8, "Org"},
                  {"2.5.4.11", kUtf8, "Unit"},   {"2.5.4.5", kPrintable, "12345"},     // serialNumber: no prefix
                  {"2.5.4.3", kUtf8, "Name"},    {"2.5.4.11", kUtf8, "Second", true},  // multi-valued: never seen
                  {"2.5.4.3", kUtf8, "Later"}};
  auto cert = Parse(testcerts::Make(spec));
  // The text lists RDNs last first, joined by commas without spaces; serialNumber shows only its
  // value, and the second value of the multi-valued RDN is left out.
  EXPECT_EQ(GetSubjectText(cert.get()), "CN=Later,CN=Name,12345,OU=Unit,O=Org,C=CN");
  // The first match in the certificate's order is returned, so "Name" rather than "Later".
  EXPECT_EQ(GetSubjectAttribute(cert.get(), kOidCommonName), "Name");
  EXPECT_EQ(GetSubjectAttribute(cert.get(), "2.5.4.11"), "Unit");
  EXPECT_EQ(GetSubjectAttribute(cert.get(), "2.5.4.5"), "12345");
  // An attribute the name lacks gives an empty string.
  EXPECT_EQ(GetSubjectAttribute(cert.get(), kOidEmail), "");
  // The issuer is Spec's default, a single CN.
  EXPECT_EQ(GetIssuerText(cert.get()), "CN=Test CA");
  EXPECT_EQ(GetIssuerAttribute(cert.get(), kOidCommonName), "Test CA");

  testcerts::Spec empty;
  empty.subject = {};
  EXPECT_EQ(GetSubjectText(Parse(testcerts::Make(empty)).get()), "");
}

TEST(CertRecord, StringTypesOfNameValues) {
  struct Case {
    int type;
    std::string value;
    std::string text;
  } cases[] = {
      {kUtf8, "张三", Gbk("张三")},
      {kBmp, std::string("\x5F\x20\x4E\x09", 4), Gbk("张三")},
      {kBmp, std::string("\x0E\x01", 2), "?"},  // Thai: no CP936 form
      {kPrintable, "Plain", "Plain"},
      {kIa5, "mail@example.cn", "mail@example.cn"},
      {kT61, std::string("ab\0cd", 5), "ab"},  // other types: bytes up to a NUL
      {kT61, "\xD6\xD0", "\xD6\xD0"},          // taken as they are
  };
  // Each case is a subject with one CN of the given string type, checked both as the attribute and
  // as the whole subject text.
  for (const auto& c : cases) {
    testcerts::Spec spec;
    spec.subject = {{"2.5.4.3", c.type, c.value}};
    auto cert = Parse(testcerts::Make(spec));
    EXPECT_EQ(GetSubjectAttribute(cert.get(), kOidCommonName), c.text) << c.type;
    EXPECT_EQ(GetSubjectText(cert.get()), "CN=" + c.text) << c.type;
  }
}

TEST(CertRecord, VersionTexts) {
  // The certificate's version field counts from zero, so stored 0, 1 and 2 are shown as "1", "2"
  // and "3".
  for (auto [version, text] : {std::pair{0L, "1"}, {1L, "2"}, {2L, "3"}}) {
    testcerts::Spec spec;
    spec.version = version;
    EXPECT_EQ(GetCertVersionText(Parse(testcerts::Make(spec)).get()), text);
  }
}

TEST(CertRecord, ExtensionTexts) {
  std::string longText(300, 'x');
  std::vector<uint8_t> longValue = {0x0C, 0x82, 0x01, 0x2C};  // UTF8String, long-form length 300
  longValue.insert(longValue.end(), longText.begin(), longText.end());
  std::vector<uint8_t> bmp = {0x1E, 0x04, 0x4E, 0x2D, 0x65, 0x87};  // BMPString "中文"
  testcerts::Spec spec;
  spec.extensions = {{"1.2.3.1", {0x16, 0x03, 'a', 'b', 'c'}},
                     {"1.2.3.2", longValue},
                     {"1.2.3.3", bmp},
                     {"1.2.3.4", {0x04, 0x05, 'a', 'b', 0, 'c', 'd'}},  // bytes up to a NUL
                     {"1.2.3.5", {0x05}},                               // shorter than an item
                     {"1.2.3.6", {0x16, 0x09, 'a', 'b'}},               // length past the end
                     {"1.2.3.7", {0x16, 0x80, 'a', 0, 0}},              // indefinite length
                     {"1.2.3.8", {0x16, 0x00}},
                     {"1.2.3.1", {0x16, 0x03, 'x', 'y', 'z'}}};  // second of the same OID: not seen
  auto cert = Parse(testcerts::Make(spec));
  struct Case {
    const char* oid;
    std::optional<std::string> text;
  } cases[] = {{"1.2.3.1", "abc"},        {"1.2.3.2", longText},   {"1.2.3.3", Gbk("中文")}, {"1.2.3.4", "ab"},
               {"1.2.3.5", ""},           {"1.2.3.6", ""},         {"1.2.3.7", ""},          {"1.2.3.8", ""},
               {"1.2.3.9", std::nullopt}, {"1.2.3", std::nullopt}, {"", std::nullopt}};
  // Each value is read as one DER item whose length must lie inside the value, else the text is
  // empty; an OID with no extension, a prefix of an OID and an empty OID give nullopt, and only
  // the first extension with an OID is read.
  for (const auto& c : cases) EXPECT_EQ(GetExtensionText(cert.get(), c.oid), c.text) << c.oid;

  // The fixture's long UTF8String extension, written by openssl.
  auto fixture = Parse(testsupport::FixtureDer("rsa-sign"));
  std::string expected;
  // The fixture's value is "长文本" sixty times, compared in GBK.
  for (int i = 0; i < 60; ++i) expected += Gbk("长文本");
  EXPECT_EQ(GetExtensionText(fixture.get(), "1.2.3.4.5.7"), expected);
  EXPECT_EQ(GetExtensionText(fixture.get(), "1.2.3.4.5.6"), "abc");
}

TEST_F(LocalTimeOfChina, ValidityInLocalTime) {
  testcerts::Spec spec;
  spec.notBefore = "20200301000000Z";  // 08:00 in Beijing
  spec.notAfter = "20301231170000Z";   // the next day in Beijing
  auto der = testcerts::Make(spec);
  CertInfoRecord record{};
  ASSERT_EQ(FillCertInfoRecord(der, "", record), FillResult::Filled);
  EXPECT_EQ(FieldText(record.validFrom), Gbk("2020年3月1日"));
  EXPECT_EQ(FieldText(record.validTo), Gbk("2031年1月1日"));
  auto cert = Parse(der);
  // With the time added, hours, minutes and seconds are unpadded: 00:00 UTC is 8:0:0 in UTC+8.
  EXPECT_EQ(LocalTimeText(X509_get0_notBefore(cert.get()), true), Gbk("2020年3月1日 8:0:0"));
  EXPECT_EQ(LocalTimeText(X509_get0_notAfter(cert.get()), true), Gbk("2031年1月1日 1:0:0"));
  // A date after 2038 lies past the range of a signed 32-bit time_t.
  spec.notAfter = "20991231235959Z";  // past 2038
  ASSERT_EQ(FillCertInfoRecord(testcerts::Make(spec), "", record), FillResult::Filled);
  // 23:59:59 UTC on 31 December 2099 is 7:59:59 on 1 January 2100 in UTC+8, so the local date
  // moves to the next year.
  EXPECT_EQ(FieldText(record.validTo), Gbk("2100年1月1日"));
}

TEST(CertRecord, LongTextsAreCutOnACharacterBoundary) {
  testcerts::Spec spec;
  std::string name;
  // "中" is two bytes in GBK, so 200 of them make 400 bytes.
  for (int i = 0; i < 200; ++i) name += "中";  // 400 bytes in CP936
  spec.subject = {{"2.5.4.3", kUtf8, name}};
  CertInfoRecord record{};
  std::string csp(300, 'p');
  ASSERT_EQ(FillCertInfoRecord(testcerts::Make(spec), csp, record), FillResult::Filled);
  std::string_view cn = FieldText(record.subjectCN);
  EXPECT_EQ(cn.size(), 254u);  // 127 characters: the 128th would end past byte 255
  EXPECT_EQ(cn, platform::CutGbk(Gbk(name), 254));
  // The provider name is one byte per character, so it is cut at 255 bytes, leaving room for the
  // terminator.
  EXPECT_EQ(FieldText(record.cspName), std::string(255, 'p'));
}

TEST(CertRecord, CertificatesAreNeverCut) {
  auto large = testsupport::FixtureDer("rsa-large");
  ASSERT_GT(base64::Encode(large).size(), 4095u);
  CertInfoRecord record{};
  ASSERT_EQ(FillCertInfoRecord(testsupport::FixtureDer("rsa-sign"), "kept", record), FillResult::Filled);
  // A copy of the filled record, to show that refused input leaves it unchanged.
  CertInfoRecord before = record;
  // A certificate whose Base64 does not fit is refused as TooLarge rather than cut.
  EXPECT_EQ(FillCertInfoRecord(large, "", record), FillResult::TooLarge);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);

  // 3,069 bytes of DER fill the field exactly; 3,070 do not fit.
  auto der = testsupport::FixtureDer("rsa-sign");
  // Base64 of n bytes takes 4 × ceil(n / 3) characters: 3,069 bytes make 1,023 groups, 4,092
  // characters, while 3,070 make 1,024 groups, 4,096 characters, leaving no room for the
  // terminator.
  EXPECT_EQ(base64::Encode(std::vector<uint8_t>(3069, 0)).size(), 4092u);
  EXPECT_EQ(base64::Encode(std::vector<uint8_t>(3070, 0)).size(), 4096u);

  // Empty input, an empty SEQUENCE and ten bytes of 'A' are not certificates.
  for (auto bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x30, 0x00}, std::vector<uint8_t>(10, 0x41)}) {
    EXPECT_EQ(FillCertInfoRecord(bytes, "", record), FillResult::NotACertificate);
  }
  // A valid certificate followed by one more byte is refused too, so the input must be exactly one
  // certificate.
  der.push_back(0);
  EXPECT_EQ(FillCertInfoRecord(der, "", record), FillResult::NotACertificate);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}
