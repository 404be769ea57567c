/*
 * Reads texts and classes from OpenSSL certificates: name attributes and whole names, extensions,
 * key-usage class, signature algorithm, version and validity times. OIDs are compared as numeric
 * dotted text made by OidText. Name values become GBK text, with UTF-8 and BMP strings converted.
 * Names are walked by the first attribute of each relative distinguished name. Most failures give
 * empty text, and -1 for the key-usage class.
 */
#include "signing/certs/cert_text.h"

#include <cstring>

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "platform/local_time.h"
#include "platform/msgcrypto/der.h"
#include "platform/openssl_ptr.h"
#include "platform/text.h"

namespace sablin::certs {
namespace {

// Compared both with an ASN.1 string's type and with the tag of a parsed DER item; the universal
// primitive tags use these same numbers.
constexpr int kUtf8String = 12, kBmpString = 30;  // ASN.1 universal tags

std::string OidText(const ASN1_OBJECT* object) {
  char buffer[128];
  // The final 1 asks for the numeric dotted form only; OBJ_obj2txt returns the full length even
  // when the buffer is too small.
  int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length <= 0) return {};
  if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
  // A longer OID is written again into a buffer sized for the whole text plus its NUL, and the NUL
  // is then trimmed.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// A string value by its ASN.1 type: UTF-8 and BMP converted, other types bytes up to a NUL.
std::string StringValue(int type, const unsigned char* data, size_t length) {
  std::string_view bytes(reinterpret_cast<const char*>(data), length);
  if (type == kUtf8String) return platform::Utf8ToGbk(bytes);
  if (type == kBmpString) return platform::Utf16BeBytesToGbk(bytes);
  // Other types are taken as raw bytes cut at the first zero byte, with no character set
  // conversion.
  return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string EntryValue(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  if (!value) return {};
  return StringValue(ASN1_STRING_type(value), ASN1_STRING_get0_data(value),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

// The first attribute of each relative distinguished name, in encoded order.
template <typename Fn>
void ForEachFirstAttribute(const X509_NAME* name, Fn fn) {
  int count = name ? X509_NAME_entry_count(name) : 0;
  int lastSet = -1;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // Entries of one multi-valued RDN share a set index, so only the first of them reaches fn; fn
    // returns false to stop the walk.
    int set = X509_NAME_ENTRY_set(entry);
    if (set == lastSet) continue;
    lastSet = set;
    if (!fn(entry)) return;
  }
}

std::string NameAttribute(const X509_NAME* name, std::string_view oid) {
  std::string value;
  ForEachFirstAttribute(name, [&](const X509_NAME_ENTRY* entry) {
    // The walk goes on until an attribute with this OID is found; the first in encoded order wins,
    // and none gives an empty string.
    if (OidText(X509_NAME_ENTRY_get_object(entry)) != oid) return true;
    value = EntryValue(entry);
    return false;
  });
  return value;
}

const char* Prefix(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* prefix;
  } kPrefixes[] = {{"2.5.4.3", "CN="}, {"2.5.4.6", "C="},   {"2.5.4.7", "L="}, {"2.5.4.8", "S="},
                   {"2.5.4.10", "O="}, {"2.5.4.11", "OU="}, {kOidEmail, "E="}};
  for (const auto& p : kPrefixes) {
    if (oid == p.oid) return p.prefix;
  }
  // An unknown OID gets no prefix, so only its value appears in the name text.
  return "";
}

std::string NameText(const X509_NAME* name) {
  std::string text;
  ForEachFirstAttribute(name, [&](const X509_NAME_ENTRY* entry) {
    std::string item = Prefix(OidText(X509_NAME_ENTRY_get_object(entry))) + EntryValue(entry);
    // Each item goes in front, so the text runs in reverse encoded order: names encoded as C, O,
    // CN give "CN=...,O=...,C=...".
    text = text.empty() ? item : item + "," + text;
    return true;
  });
  return text;
}

const X509_EXTENSION* FindExtension(const X509* cert, std::string_view oid) {
  int count = X509_get_ext_count(cert);
  for (int i = 0; i < count; ++i) {
    const X509_EXTENSION* extension = X509_get_ext(cert, i);
    // The first extension with this OID is returned.
    if (OidText(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(extension))) == oid) return extension;
  }
  return nullptr;
}

}  // namespace

int GetKeyUsageClass(const X509* cert) {
  const X509_EXTENSION* extension = FindExtension(cert, kOidKeyUsage);
  if (!extension) return -1;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
  const unsigned char* p = ASN1_STRING_get0_data(value);
  platform::OpensslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(
      d2i_ASN1_BIT_STRING(nullptr, &p, ASN1_STRING_length(value)));
  // No extension, an undecodable bit string or an empty one give -1.
  if (!bits || ASN1_STRING_length(bits.get()) <= 0) return -1;
  // Only the first byte of the bit string is compared, as a whole byte; any value other than the
  // four listed gives -1.
  unsigned char first = ASN1_STRING_get0_data(bits.get())[0];
  if (first == 0x30 || first == 0x38) return 1;
  if (first == 0xC0 || first == 0x80) return 2;
  return -1;
}

int GetCertAlgorithm(const X509* cert) {
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, cert);
  const ASN1_OBJECT* oid = nullptr;
  if (algorithm) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  // Only the SM2 signature algorithm OID gives 2; every other algorithm, and a missing one, counts
  // as 1.
  return oid && OidText(oid) == kOidSm2Signature ? 2 : 1;
}

std::string GetSubjectAttribute(const X509* cert, std::string_view oid) {
  return NameAttribute(X509_get_subject_name(cert), oid);
}

std::string GetIssuerAttribute(const X509* cert, std::string_view oid) {
  return NameAttribute(X509_get_issuer_name(cert), oid);
}

std::string GetSubjectText(const X509* cert) { return NameText(X509_get_subject_name(cert)); }

std::string GetIssuerText(const X509* cert) { return NameText(X509_get_issuer_name(cert)); }

std::string GetCertVersionText(const X509* cert) {
  long version = X509_get_version(cert);
  // The stored version is zero-based: 0, 1 and 2 give "1", "2" and "3", and anything else gives
  // empty text.
  return version >= 0 && version <= 2 ? std::to_string(version + 1) : std::string();
}

std::optional<std::string> GetExtensionText(const X509* cert, std::string_view oid) {
  const X509_EXTENSION* extension = FindExtension(cert, oid);
  if (!extension) return std::nullopt;
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
  std::span<const uint8_t> bytes(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
  platform::msgcrypto::der::Item item;
  // The octet string is read as one DER item and its content converted by tag; an unreadable value
  // gives an engaged empty string, not nothing.
  if (!platform::msgcrypto::der::ReadItem(bytes, item)) return std::string();
  return StringValue(item.tag, item.content.data(), item.content.size());
}

std::string LocalTimeText(const ASN1_TIME* time, bool withTime) {
  std::optional<std::tm> local = platform::LocalTimeOf(time);
  // A time that cannot be turned into local time gives empty text. withTime picks a format that
  // adds the time of day to the date, and the format is converted to GBK before use.
  if (!local) return {};
  return platform::TimeText(*local, platform::Gbk(withTime ? "%d年%d月%d日 %d:%d:%d" : "%d年%d月%d日").c_str());
}

}  // namespace sablin::certs
