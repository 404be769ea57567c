/*
 * Converts between certificates given as Base64 of their DER and OpenSSL certificate objects, and
 * opens the user's "MY" store, reporting failures as error codes. The certificate handle passed in
 * is replaced only when decoding succeeds.
 */
#include "signing/certs/cert_input.h"

#include "platform/base64.h"
#include "platform/openssl_ptr.h"
#include "signing/frame/errors.h"

namespace sablin::certs {

std::optional<std::vector<uint8_t>> DecodeCertificateDer(std::string_view base64, platform::X509Ptr& cert) {
  std::vector<uint8_t> der;
  if (!base64::Decode(base64, der)) return std::nullopt;
  // Text that decodes as Base64 but does not parse as a certificate gives nothing and leaves cert
  // as it was.
  auto decoded = platform::DecodeWhole<X509, d2i_X509, X509_free>(der);
  if (!decoded) return std::nullopt;
  cert.reset(decoded.release());
  return der;
}

int32_t DecodeCertificate(std::string_view base64, platform::X509Ptr& cert) {
  return DecodeCertificateDer(base64, cert) ? err::kSuccess : err::kBase64ToBinary;
}

std::vector<uint8_t> CertificateBytes(X509* cert) { return platform::EncodeDer<X509>(cert, i2d_X509); }

std::string CertificateBase64(X509* cert) { return base64::Encode(CertificateBytes(cert)); }

int32_t OpenMyStore(std::optional<platform::CertStore>& store) {
  store = platform::CertStore::Open("MY");
  return store ? err::kSuccess : err::kOpenStore;
}

}  // namespace sablin::certs
