/*
 * Builds signed DER certificates from a Spec. Version, serial, names, validity and the shared key
 * are set in that order, then each extension is added with its raw bytes, and the certificate is
 * signed and encoded. KeyUsage makes the extension value for given key-usage bytes, for use in
 * Spec::extensions.
 */
#include "tests/signing/certs/test_cert.h"

#include <memory>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace testcerts {
namespace {

EVP_PKEY* SigningKey() {
  // One P-256 key, made on first use, is both the public key and the signer of every certificate
  // and lives as long as the process.
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  return key;
}

void AddName(X509_NAME* name, const std::vector<NameItem>& items) {
  for (const auto& item : items) {
    ASN1_OBJECT* oid = OBJ_txt2obj(item.oid.c_str(), 1);
    // A type that is not an MBSTRING_ type makes openssl store the value's bytes as they are, so a
    // BMPString must already be UTF-16BE; set -1 joins the previous entry's RDN and 0 starts a new
    // one.
    X509_NAME_add_entry_by_OBJ(name, oid, item.type, reinterpret_cast<const unsigned char*>(item.value.data()),
                               static_cast<int>(item.value.size()), -1, item.sameRdn ? -1 : 0);
    ASN1_OBJECT_free(oid);
  }
}

}  // namespace

std::vector<uint8_t> Make(const Spec& spec) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509* x = cert.get();
  X509_set_version(x, spec.version);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), spec.serial);
  AddName(X509_get_subject_name(x), spec.subject);
  AddName(X509_get_issuer_name(x), spec.issuer);
  ASN1_TIME_set_string_X509(X509_getm_notBefore(x), spec.notBefore.c_str());
  ASN1_TIME_set_string_X509(X509_getm_notAfter(x), spec.notAfter.c_str());
  X509_set_pubkey(x, SigningKey());
  for (const auto& [oidText, value] : spec.extensions) {
    ASN1_OBJECT* oid = OBJ_txt2obj(oidText.c_str(), 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, value.data(), static_cast<int>(value.size()));
    // Extensions are not critical, and their value is wrapped in an OCTET STRING without any
    // checks, so malformed values reach the code under test.
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, data);
    X509_add_ext(x, extension, -1);
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(oid);
  }
  // Signing that fails throws instead of returning DER.
  if (X509_sign(x, SigningKey(), EVP_sha256()) <= 0) throw std::runtime_error("cannot sign");
  unsigned char* der = nullptr;
  // i2d_X509 allocates the buffer; its bytes are copied and then freed with OPENSSL_free.
  int length = i2d_X509(x, &der);
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::pair<std::string, std::vector<uint8_t>> KeyUsage(std::vector<uint8_t> bits) {
  // A BIT STRING tag, a length counting the unused-bits byte, and zero unused bits: {0x80} gives
  // 03 02 00 80.
  std::vector<uint8_t> value = {0x03, static_cast<uint8_t>(bits.size() + 1), 0x00};
  value.insert(value.end(), bits.begin(), bits.end());
  return {"2.5.29.15", value};
}

}  // namespace testcerts
