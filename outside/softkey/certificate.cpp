/*
 * Issues an X.509 v3 end-entity certificate for a subject key, signed by a CA key the caller
 * supplies, and prints a certificate's subject on one line. IssueCertificate first checks that the
 * CA key matches the CA certificate. It then parses the slash-separated subject with ParseName,
 * fills in the serial, names, validity and public key, adds extensions through AddExtension, and
 * signs with Sign, which uses SM2-with-SM3 or SHA-256 depending on the CA key's type. Every helper
 * reports failure through the shared `error` string, usually carrying the first queued OpenSSL
 * error from OpenSslError. IssueCertificate returns an empty vector on any failure.
 */
#include "outside/softkey/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "platform/openssl_ptr.h"

namespace softkey {
namespace {

// The SM2 signer ID, passed to OpenSSL without its terminating NUL, so 16 bytes.
constexpr char kSm2Id[] = "1234567812345678";

using platform::OpensslPtr;
using platform::PkeyCtxPtr;
using platform::X509Ptr;
using NamePtr = OpensslPtr<X509_NAME, X509_NAME_free>;
using BnPtr = OpensslPtr<BIGNUM, BN_free>;
using MdCtxPtr = OpensslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Appends only the earliest queued OpenSSL error, then clears the queue so a later call does not
// report a stale one. With an empty queue the result is `what` alone.
std::string OpenSslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char text[256] = "";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return code ? what + ": " + text : what;
}

// "/C=CN/O=Org/CN=Name" ("\/" for a slash inside a value).
NamePtr ParseName(const std::string& text, std::string& error) {
  NamePtr name(X509_NAME_new());
  // Empty text and text not starting with '/' are rejected, e.g. "CN=x".
  if (text.empty() || text[0] != '/') {
    error = "a subject is written /KEY=value/KEY=value...";
    return nullptr;
  }
  std::string part;
  // Turns the collected `part` into one entry. A part with no '=', an empty key or an empty value
  // fails, so a trailing slash as in "/CN=x/" ends with an empty part and an error.
  auto add = [&]() {
    size_t eq = part.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == part.size()) {
      error = "not KEY=value: " + part;
      return false;
    }
    std::string key = part.substr(0, eq), value = part.substr(eq + 1);
    if (X509_NAME_add_entry_by_txt(name.get(), key.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
      error = OpenSslError("unknown name attribute " + key);
      return false;
    }
    part.clear();
    return true;
  };
  for (size_t i = 1; i < text.size(); ++i) {
    // A backslash takes the next character literally, so "/O=A\/B/CN=x" gives O "A/B" and CN "x".
    // A backslash as the very last character is kept as itself.
    if (text[i] == '\\' && i + 1 < text.size()) {
      part += text[++i];
    } else if (text[i] == '/') {
      if (!add()) return nullptr;
    } else {
      part += text[i];
    }
  }
  // The last part has no closing slash, so it is added after the loop.
  if (!add()) return nullptr;
  return name;
}

bool AddExtension(X509* cert, X509V3_CTX& ctx, int nid, const std::string& value, std::string& error) {
  // The value is parsed in OpenSSL configuration syntax, e.g. "critical,CA:FALSE", and the
  // extension is appended after any already present.
  OpensslPtr<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  bool ok = ext && X509_add_ext(cert, ext.get(), -1) == 1;
  if (!ok) error = OpenSslError("bad extension " + value);
  return ok;
}

bool Sign(X509* cert, EVP_PKEY* caKey, std::string& error) {
  MdCtxPtr md(EVP_MD_CTX_new());
  bool ok;
  // For SM2 the signer ID goes on a key context that the digest context then uses. That context is
  // detached before the block ends, where pctx is freed while md still lives.
  if (EVP_PKEY_is_a(caKey, "SM2")) {
    PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, caKey, nullptr));
    ok = pctx && EVP_PKEY_CTX_set1_id(pctx.get(), kSm2Id, sizeof kSm2Id - 1) == 1;
    if (ok) EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    ok = ok && EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, caKey) == 1 &&
         X509_sign_ctx(cert, md.get()) > 0;
    EVP_MD_CTX_set_pkey_ctx(md.get(), nullptr);
  } else {
    ok = EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, caKey) == 1 && X509_sign_ctx(cert, md.get()) > 0;
  }
  if (!ok) error = OpenSslError("cannot sign the certificate");
  return ok;
}

}  // namespace

std::vector<uint8_t> IssueCertificate(const IssueRequest& request, std::string& error) {
  if (X509_check_private_key(request.caCertificate, request.caKey) != 1) {
    error = OpenSslError("the CA key does not belong to the CA certificate");
    return {};
  }
  NamePtr subject = ParseName(request.subject, error);
  if (!subject) return {};
  X509Ptr cert(X509_new());
  uint8_t serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) {
    error = "no random serial number";
    return {};
  }
  // Clearing the top bit keeps the serial positive. Setting the low bit makes the first byte
  // nonzero, so the integer keeps all 16 bytes; e.g. 0x80 becomes 0x01 and 0xFE becomes 0x7F.
  serialBytes[0] = (serialBytes[0] & 0x7F) | 0x01;  // positive, 16 bytes
  BnPtr serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  // Validity starts an hour back and ends `days` days from now. The public key must be set here,
  // before the extensions, because the subject key identifier is hashed from it.
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(request.caCertificate)) != 1 ||
      X509_set_subject_name(cert.get(), subject.get()) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), request.days, 0, nullptr) ||
      X509_set_pubkey(cert.get(), request.subjectKey) != 1) {
    error = OpenSslError("cannot build the certificate");
    return {};
  }
  X509V3_CTX ctx;
  // The CA certificate as issuer and the new certificate as subject give the extensions their
  // references, including the key that "hash" is taken from.
  X509V3_set_ctx(&ctx, request.caCertificate, cert.get(), nullptr, nullptr, 0);
  // Key usage is added only when the request gives one. Signing comes last, after every field and
  // extension is in place.
  if (!AddExtension(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE", error) ||
      !AddExtension(cert.get(), ctx, NID_subject_key_identifier, "hash", error) ||
      (!request.keyUsage.empty() && !AddExtension(cert.get(), ctx, NID_key_usage, request.keyUsage, error)) ||
      !Sign(cert.get(), request.caKey, error)) {
    return {};
  }
  std::vector<uint8_t> der = platform::EncodeDer<X509>(cert.get(), i2d_X509);
  // An empty encoding is the only failure signal from EncodeDer.
  if (der.empty()) error = OpenSslError("cannot encode the certificate");
  return der;
}

std::string SubjectLine(const std::vector<uint8_t>& der) {
  X509Ptr cert = platform::DecodeWhole<X509, d2i_X509, X509_free>(der);
  if (!cert) return "(not a certificate)";
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  // Clearing ASN1_STRFLGS_ESC_MSB leaves bytes above 0x7F unescaped, so UTF-8 values print as
  // text.
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // A zero or negative length gives an empty string.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace softkey
