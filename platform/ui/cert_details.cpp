/*
 * Turns a DER certificate into the texts the viewer shows: a summary of subject and issuer common
 * names and validity in local time, and an ordered list of fields. DescribeCertificate decodes the
 * bytes once, returning nothing when decoding yields no certificate. It then fills the fields in a
 * fixed order: version, serial, signature algorithm, names, validity, public key, each extension
 * through DescribeExtension, and two fingerprints. That order is the order the list shows them in.
 * Both fingerprints hash the caller's bytes as given.
 */
#include "platform/ui/cert_details.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/certstore/cert_store.h"
#include "platform/hex.h"
#include "platform/local_time.h"
#include "platform/ui/cert_extensions.h"

namespace platform::ui {
namespace {

// Hexadecimal bytes separated by spaces.
std::string SpacedHex(const uint8_t* bytes, size_t count) {
  std::string hex = BytesToHex(bytes, count), out;
  // Walks the hex string two digits at a time, one byte each, putting a space before every pair
  // but the first, so three bytes become eight characters: three pairs and two spaces.
  for (size_t i = 0; i < hex.size(); i += 2) out += (i ? " " : "") + hex.substr(i, 2);
  return out;
}

std::string CommonNameOrName(const X509_NAME* name) {
  // Takes the first common-name entry, since a start of -1 searches from the beginning. With no
  // such entry, or when the entry does not convert to UTF-8, it falls back to the whole one-line
  // name.
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return NameText(name);
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  // Owns the buffer that ASN1_STRING_to_UTF8 allocated, so the buffer is released on both return
  // paths below.
  OpensslMemory<unsigned char> owned(utf8);
  if (length < 0) return NameText(name);
  return std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
}

std::string LocalTime(const ASN1_TIME* time) {
  std::optional<std::tm> local = LocalTimeOf(time);
  // A time that cannot be converted gives an empty string instead of failing the whole
  // description.
  return local ? TimeText(*local, "%d年%d月%d日 %d:%02d:%02d") : std::string();
}

std::string ObjectName(const ASN1_OBJECT* object) {
  char name[128], oid[128];
  // The first call asks for the registered name and the second forces the dotted OID. When OpenSSL
  // knows no name, both are the dotted form and it is shown once; otherwise the value reads "name
  // (oid)".
  OBJ_obj2txt(name, sizeof name, object, 0);
  OBJ_obj2txt(oid, sizeof oid, object, 1);
  return std::string(name) == oid ? std::string(oid) : std::string(name) + " (" + oid + ")";
}

void AddPublicKey(const X509* cert, std::vector<CertField>& fields) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  const X509_PUBKEY* info = X509_get_X509_PUBKEY(cert);
  const unsigned char* bits = nullptr;
  int bitsLength = 0;
  X509_ALGOR* algorithm = nullptr;
  // Reads the raw subject-public-key bits and the algorithm identifier from the key info. These
  // can be shown even when X509_get0_pubkey gave no key object, in which case the type is empty
  // and the size is 0.
  X509_PUBKEY_get0_param(nullptr, &bits, &bitsLength, &algorithm, info);
  std::string type = key ? EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "" : "";
  // EC and SM2 keys are both labelled ECC.
  if (type == "EC" || type == "SM2") type = "ECC";
  std::string summary = type + " (" + std::to_string(key ? EVP_PKEY_get_bits(key) : 0) + " 位)";
  // The full value is the summary, then the key bits in spaced hex on the next line; the summary
  // alone is the row's one-line text. A negative bit length is clamped to zero bytes.
  fields.push_back({"公钥", summary + "\n" + SpacedHex(bits, static_cast<size_t>(std::max(bitsLength, 0))), summary});
  char group[80];
  // Prefers the key's group name where the loaded key reports one. Otherwise it falls back to the
  // algorithm identifier's OID, shown by name with OID.
  if (key && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr)) {
    fields.push_back({"公钥参数", group});
  } else if (algorithm) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    fields.push_back({"公钥参数", ObjectName(oid)});
  }
}

void AddExtensions(const X509* cert, std::vector<CertField>& fields) {
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    ExtensionText text = DescribeExtension(X509_get_ext(cert, i));
    fields.push_back({text.name, text.detail, text.line});
  }
}

std::string Fingerprint(std::span<const uint8_t> der, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashes exactly the bytes passed in, the same ones that were decoded, not a re-encoding of the
  // parsed certificate.
  EVP_Digest(der.data(), der.size(), digest, &length, md, nullptr);
  return SpacedHex(digest, length);
}

}  // namespace

std::optional<CertDetails> DescribeCertificate(std::span<const uint8_t> der) {
  X509Ptr cert = DecodeWhole<X509, d2i_X509, X509_free>(der);
  if (!cert) return std::nullopt;
  X509* x = cert.get();
  CertDetails details;
  details.issuedTo = CommonNameOrName(X509_get_subject_name(x));
  details.issuedBy = CommonNameOrName(X509_get_issuer_name(x));
  details.validFrom = LocalTime(X509_get0_notBefore(x));
  details.validTo = LocalTime(X509_get0_notAfter(x));

  auto& fields = details.fields;
  // X509_get_version is zero-based, so a stored 2 is shown as V3.
  fields.push_back({"版本", "V" + std::to_string(X509_get_version(x) + 1)});
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  fields.push_back(
      {"序列号", SpacedHex(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)))});
  const X509_ALGOR* signature = nullptr;
  // Only the outer signature algorithm is wanted, so the signature bits are not requested.
  X509_get0_signature(nullptr, &signature, x);
  const ASN1_OBJECT* signatureOid = nullptr;
  X509_ALGOR_get0(&signatureOid, nullptr, nullptr, signature);
  fields.push_back({"签名算法", ObjectName(signatureOid)});
  fields.push_back({"颁发者", NameText(X509_get_issuer_name(x))});
  fields.push_back({"有效期从", details.validFrom});
  fields.push_back({"到", details.validTo});
  fields.push_back({"使用者", NameText(X509_get_subject_name(x))});
  AddPublicKey(x, fields);
  AddExtensions(x, fields);
  fields.push_back({"指纹 (SHA-1)", Fingerprint(der, EVP_sha1())});
  fields.push_back({"指纹 (SHA-256)", Fingerprint(der, EVP_sha256())});
  return details;
}

}  // namespace platform::ui
