#pragma once
// The recipient of an SM2 envelope among the user's certificates in "MY": the one whose key is
// to open it, with what the key search needs.
#include <cstdint>
#include <string>

#include <openssl/x509.h>

namespace sablin::sm2ops {

struct RecipientCertificate {
  std::string cspName;            // the provider of its key: the key type in the key configuration
  std::string certificateBase64;  // as the key search compares it
  int usage = -1;                 // 1 encryption, 2 signing, -1 other
};

// The certificate with the RecipientInfo's issuer and serial number; failing that, the first with
// its serial number (compared as numbers). 0, -10101010 ("MY" does not open) or -10101015 (none).
[[nodiscard]] int32_t FindRecipient(const X509_NAME* issuer, const ASN1_INTEGER* serial, RecipientCertificate& out);

}  // namespace sablin::sm2ops
