/*
 * Builds seals, TBS_Sign structures and whole seal signatures as DER by writing configurations for
 * `openssl asn1parse -genconf` from a SealSpec or TbsSpec, and signs and checks SM2 signatures
 * with `openssl dgst`. SealSections writes the "seal" section and every section it refers to.
 * TbsSections puts a "tbs" section in front of those, and each Make function adds the top "asn1 ="
 * line that names the root. Every command works through files in the caller's directory and
 * removes them afterwards. Failures are reported as non-fatal gtest expectations, so callers still
 * get whatever bytes were read. The rest are small helpers for UTCTime text, TZ, a seal's picture,
 * hex and Base64.
 */
#include "tests/seals/seal_conf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/base64.h"
#include "seals/asn1/seal_asn1.h"
#include "tests/support/support.h"

namespace sealtest {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& path) { return testsupport::ShellQuote(path.string()); }

std::string OctetString(const std::string& bytes) {
  // Empty bytes are written without the hex format, which gives a zero-length OCTET STRING.
  // Otherwise "\x01\xAB" becomes "FORMAT:HEX,OCTETSTRING:01AB".
  return bytes.empty() ? "OCTETSTRING:" : "FORMAT:HEX,OCTETSTRING:" + Hex(bytes);
}

// The configuration carries only the content bytes; the unused-bits byte in the DER is zero, which
// WithUnusedBits relies on when it searches for "03 LL 00".
std::string BitString(const std::string& bytes) {
  return bytes.empty() ? "BITSTRING:" : "FORMAT:HEX,BITSTRING:" + Hex(bytes);
}

// The sections of a seal: "seal" and what it refers to.
std::string SealSections(const SealSpec& s) {
  std::string conf;
  conf += "[seal]\nesealInfo = SEQUENCE:sealInfo\nsignInfo = SEQUENCE:signInfo\n";
  conf += "[sealInfo]\nheader = SEQUENCE:header\nesID = IA5STRING:ES0001\nproperty = SEQUENCE:property\n";
  conf += "picture = SEQUENCE:picture\n";
  // Untagged writes extDatas bare, ExplicitFalse and Omitted wrap it in [1] EXPLICIT, and None
  // leaves the field out. The [exts] sections below are written in every case but are referenced
  // only from here.
  if (s.ext == SealSpec::Ext::Untagged) conf += "extDatas = SEQUENCE:exts\n";
  else if (s.ext != SealSpec::Ext::None) conf += "extDatas = EXPLICIT:1,SEQUENCE:exts\n";
  conf += "[header]\nID = IA5STRING:ES\nversion = INTEGER:4\nVid = IA5STRING:Ketravo\n";
  conf += "[property]\ntype = INTEGER:1\nname = FORMAT:UTF8,UTF8String:" + s.name + "\n";
  // With certListAsSequence the list is a SEQUENCE holding one OCTET STRING (section [certs]
  // below); otherwise it is the certificate as a single OCTET STRING.
  conf += s.certListAsSequence ? "certList = SEQUENCE:certs\n" : "certList = " + OctetString(s.certDer) + "\n";
  conf += "createDate = UTCTIME:" + s.createDate + "\n";
  // The text is used as given, so the caller must supply GeneralizedTime text when
  // validStartGeneralized is set.
  conf += std::string("validStart = ") + (s.validStartGeneralized ? "GENTIME:" : "UTCTIME:") + s.validStart + "\n";
  conf += "validEnd = UTCTIME:" + s.validEnd + "\n";
  if (s.certListAsSequence) conf += "[certs]\nc1 = " + OctetString(s.certDer) + "\n";
  conf += "[picture]\ntype = IA5STRING:png\ndata = " + OctetString(s.picture) + "\n";
  conf += "width = INTEGER:" + std::to_string(s.width) + "\nheight = INTEGER:" + std::to_string(s.height) + "\n";
  conf += "[exts]\ne1 = SEQUENCE:ext1\n";
  conf += "[ext1]\nid = OID:1.2.156.10197.6.1.4.5\n";
  // Only ExplicitFalse writes the BOOLEAN; Omitted leaves critical out.
  if (s.ext == SealSpec::Ext::ExplicitFalse) conf += "critical = BOOLEAN:FALSE\n";
  conf += "value = FORMAT:HEX,OCTETSTRING:0500\n";
  conf += "[signInfo]\ncert = " + OctetString(s.certDer) + "\nalg = OID:1.2.156.10197.1.501\n";
  // signData is the same fixed BIT STRING for every spec.
  conf += "signData = FORMAT:HEX,BITSTRING:30060201010201010000\n";
  return conf;
}

std::string TbsSections(const TbsSpec& t) {
  // Fields are written in the order version, seal, timeInfo, dataHash, propertyInfo, cert, alg.
  // timeInfo and dataHash are BIT STRING contents, so the 13-byte "201104123456Z" becomes a BIT
  // STRING of 14 content bytes.
  std::string conf = "[tbs]\nversion = INTEGER:" + std::to_string(t.version) + "\nseal = SEQUENCE:seal\n";
  conf += "timeInfo = " + BitString(t.timeInfo) + "\ndataHash = " + BitString(t.dataHash) + "\n";
  conf += "propertyInfo = IA5STRING:" + t.propertyInfo + "\ncert = " + OctetString(t.certDer) + "\n";
  conf += "alg = OID:" + t.algorithm + "\n";
  return conf + SealSections(t.seal);
}

}  // namespace

// The file names are fixed inside `dir`, so calls that share a directory must run one at a time.
// The configuration is appended to the failure message.
std::string Genconf(const std::string& configuration, const fs::path& dir) {
  testsupport::WriteFile(dir / "genconf.cnf", configuration);
  auto result = testsupport::RunCommand("openssl asn1parse -genconf " + Q(dir / "genconf.cnf") + " -noout -out " +
                                        Q(dir / "genconf.der") + " 2>&1");
  EXPECT_EQ(result.exitCode, 0) << result.output << configuration;
  std::string der = testsupport::ReadFile(dir / "genconf.der");
  fs::remove(dir / "genconf.cnf");
  fs::remove(dir / "genconf.der");
  return der;
}

std::string MakeSeal(const SealSpec& spec, const fs::path& dir) {
  return Genconf("asn1 = SEQUENCE:seal\n" + SealSections(spec), dir);
}

std::string MakeTbs(const TbsSpec& spec, const fs::path& dir) {
  return Genconf("asn1 = SEQUENCE:tbs\n" + TbsSections(spec), dir);
}

// An empty `signature` gives a zero-length BIT STRING, as used for the "no signature" case.
std::string MakeSealSignature(const TbsSpec& spec, const std::string& signature, const fs::path& dir) {
  return Genconf("asn1 = SEQUENCE:signature\n[signature]\ntoSign = SEQUENCE:tbs\nsignature = " + BitString(signature) +
                     "\n" + TbsSections(spec),
                 dir);
}

// `dgst -sm3 -sign` hashes `data` itself with SM3 and the ID 1234567812345678, so callers pass the
// whole TBS_Sign DER rather than a digest.
std::string OpensslSm2Sign(const std::string& data, const fs::path& keyPem, const fs::path& dir) {
  testsupport::WriteFile(dir / "sign.in", data);
  auto result =
      testsupport::RunCommand("openssl dgst -sm3 -sign " + Q(keyPem) + " -sigopt distid:1234567812345678 -out " +
                              Q(dir / "sign.sig") + " " + Q(dir / "sign.in") + " 2>&1");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::string signature = testsupport::ReadFile(dir / "sign.sig");
  fs::remove(dir / "sign.in");
  fs::remove(dir / "sign.sig");
  return signature;
}

bool OpensslSm2Verifies(const std::string& data, const std::string& signature, const fs::path& publicKeyPem,
                        const fs::path& dir) {
  testsupport::WriteFile(dir / "verify.in", data);
  testsupport::WriteFile(dir / "verify.sig", signature);
  auto result = testsupport::RunCommand("openssl dgst -sm3 -verify " + Q(publicKeyPem) +
                                        " -sigopt distid:1234567812345678 -signature " + Q(dir / "verify.sig") + " " +
                                        Q(dir / "verify.in") + " 2>&1");
  fs::remove(dir / "verify.in");
  fs::remove(dir / "verify.sig");
  // Both the exit status and openssl's "Verified OK" text must agree before this counts as
  // verified.
  return result.exitCode == 0 && result.output.find("Verified OK") != std::string::npos;
}

std::string WithUnusedBits(std::string der, const std::string& content, int unused) {
  // The pattern is tag 03, a one-byte length of content plus one, a zero unused-bits byte, then
  // the content. A 13-byte time gives 03 0E 00 followed by the time. Only the first match is
  // changed.
  std::string pattern = std::string("\x03") + static_cast<char>(content.size() + 1) + '\0' + content;
  size_t at = der.find(pattern);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) der[at + 2] = static_cast<char>(unused);
  return der;
}

int64_t UtcTimeSeconds(const std::string& text) {
  auto field = [&](size_t at) { return std::stoi(text.substr(at, 2)); };
  std::tm fields{};
  // Two-digit years below 50 count as 20YY: "49" gives tm_year 149, which is 2049, and "99" gives
  // 1999. timegm reads the fields as UTC whatever TZ is.
  fields.tm_year = field(0) + (field(0) < 50 ? 100 : 0);
  fields.tm_mon = field(2) - 1;
  fields.tm_mday = field(4);
  fields.tm_hour = field(6);
  fields.tm_min = field(8);
  fields.tm_sec = field(10);
  return static_cast<int64_t>(timegm(&fields));
}

std::string UtcTimeText(int64_t seconds) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&moment, &fields);
  char text[16];
  // %y keeps two year digits; the 13 characters and the NUL fit in 16 bytes.
  std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &fields);
  return text;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // saved_ stays empty when TZ was unset, so the destructor unsets TZ again instead of setting it
  // to an empty value.
  if (const char* old = std::getenv("TZ")) saved_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // tzset runs after the restore, so later local-time conversions see the old zone.
  if (saved_) ::setenv("TZ", saved_->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

std::string PictureOfSeal(const std::string& sealDer) {
  gm::Asn1Ptr<SESeal> seal = gm::DecodeDer<SESeal>(std::vector<uint8_t>(sealDer.begin(), sealDer.end()));
  EXPECT_TRUE(seal);
  // EXPECT_TRUE is non-fatal, so a seal that does not decode gives empty bytes.
  if (!seal) return {};
  std::span<const uint8_t> data = seals::StringBytes(seal->esealInfo->picture->data);
  return std::string(data.begin(), data.end());
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    // High nibble first, upper case: 0x5A gives "5A".
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string Base64(const std::string& bytes) { return base64::Encode(bytes); }

std::string FromBase64(const std::string& text) {
  std::string bytes;
  // A failed decode is reported, and whatever Decode left in `bytes` is returned.
  EXPECT_TRUE(base64::Decode(text, bytes)) << text;
  return bytes;
}

}  // namespace sealtest
