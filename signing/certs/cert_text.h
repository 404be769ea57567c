#pragma once
// The texts of a certificate as the certificate record and GetCertInfo give them. Every text is
// ANSI (CP936): UTF8String and BMPString values are converted, other string types are taken as
// their bytes up to the first NUL.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/x509.h>

namespace sablin::certs {

inline constexpr char kOidKeyUsage[] = "2.5.29.15";
inline constexpr char kOidCommonName[] = "2.5.4.3";
inline constexpr char kOidEmail[] = "1.2.840.113549.1.9.1";
inline constexpr char kOidSm2Signature[] = "1.2.156.10197.1.501";

// Key-usage class from the first byte of the key-usage bits: 0x30 or 0x38 give 1 (encryption),
// 0xC0 or 0x80 give 2 (signing); anything else, no bits, no extension or one that does not decode -1.
int GetKeyUsageClass(const X509* cert);

// 2 when the certificate is signed with SM2, else 1.
int GetCertAlgorithm(const X509* cert);

// The value of the first attribute with the OID (dotted text) among the first attributes of the
// name's relative distinguished names, in encoded order; empty when there is none.
std::string GetSubjectAttribute(const X509* cert, std::string_view oid);
std::string GetIssuerAttribute(const X509* cert, std::string_view oid);

// The name as "CN=...,OU=...,O=...,C=...": the first attribute of each relative distinguished
// name, last encoded first, "," between them; prefixes CN, C, L, S, O, OU and E, none for other OIDs.
std::string GetSubjectText(const X509* cert);
std::string GetIssuerText(const X509* cert);

// "1", "2" or "3" for the version field 0, 1 or 2; else empty.
std::string GetCertVersionText(const X509* cert);

// The text of the first extension with the OID: the content of the value's outer item (a string
// type converted as above, any other type its bytes up to the first NUL); empty when the value is
// not one well-formed item. Nothing when the certificate has no such extension.
std::optional<std::string> GetExtensionText(const X509* cert, std::string_view oid);

// A certificate time in local time as "%d年%d月%d日", with " %d:%d:%d" after it when `withTime`.
std::string LocalTimeText(const ASN1_TIME* time, bool withTime);

}  // namespace sablin::certs
