#pragma once
// Seals and seal signatures made by the openssl command line alone (`asn1parse -genconf`, `dgst
// -sm3 -sign`), the independent reference for our readers, and `openssl asn1parse` to read ours.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sealtest {

// What goes into a seal; the defaults make a seal in the form of this system's providers.
struct SealSpec {
  std::string certDer = std::string("\x30\x03\x02\x01\x01", 5);  // certList
  std::string name = "Seal";                                     // UTF-8
  std::string createDate = "200101000000Z";
  std::string validStart = "200101000000Z";
  std::string validEnd = "491231235959Z";
  std::string picture = std::string("\x89PNG\r\n\x1a\n", 8);
  int width = 40, height = 40;
  enum class Ext { None, ExplicitFalse, Omitted, Untagged } ext = Ext::None;
  bool certListAsSequence = false;  // a sequence of certificates, as the published standard has it
  bool validStartGeneralized = false;
};

// What goes into a TBS_Sign around a seal.
struct TbsSpec {
  SealSpec seal;
  int version = 1;
  std::string timeInfo = "201104123456Z";  // bytes
  std::string dataHash = std::string(32, '\x11');
  std::string propertyInfo;
  std::string certDer;  // the signer
  std::string algorithm = "1.2.156.10197.1.501";
};

// The DER that `openssl asn1parse -genconf` makes of a configuration; files go to `dir`.
std::string Genconf(const std::string& configuration, const std::filesystem::path& dir);

std::string MakeSeal(const SealSpec& spec, const std::filesystem::path& dir);
std::string MakeTbs(const TbsSpec& spec, const std::filesystem::path& dir);
// An SES_Signature: the TBS_Sign of `spec` and `signature` (bytes) as its BIT STRING.
std::string MakeSealSignature(const TbsSpec& spec, const std::string& signature, const std::filesystem::path& dir);

// The DER SM2Signature of `openssl dgst -sm3 -sign` with the ID 1234567812345678.
std::string OpensslSm2Sign(const std::string& data, const std::filesystem::path& keyPem,
                           const std::filesystem::path& dir);
// The same check with `openssl dgst -sm3 -verify`.
bool OpensslSm2Verifies(const std::string& data, const std::string& signature,
                        const std::filesystem::path& publicKeyPem, const std::filesystem::path& dir);

// A BIT STRING's unused-bits byte set to `unused` where `content` first follows "03 LL 00".
std::string WithUnusedBits(std::string der, const std::string& content, int unused);

// A UTCTime text "YYMMDDHHMMSSZ" and its seconds, read field by field with the C library's timegm.
int64_t UtcTimeSeconds(const std::string& text);
std::string UtcTimeText(int64_t seconds);

// Sets TZ for the life of the object, then puts the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The picture bytes of a seal (DER).
std::string PictureOfSeal(const std::string& sealDer);

std::string Hex(const std::string& bytes);
std::string Base64(const std::string& bytes);
std::string FromBase64(const std::string& text);

}  // namespace sealtest
