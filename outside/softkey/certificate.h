#pragma once
// Certificates for the software key's key pairs, issued by a CA the user gives.
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace softkey {

struct IssueRequest {
  EVP_PKEY* subjectKey = nullptr;
  X509* caCertificate = nullptr;
  EVP_PKEY* caKey = nullptr;  // SM2: signed SM2-with-SM3 with the ID "1234567812345678"
  std::string subject;        // "/C=CN/O=.../CN=...", UTF-8
  int days = 365;
  std::string keyUsage;  // as openssl's configuration writes it; empty: no extension
};

// The DER certificate, or nothing with `error` set.
std::vector<uint8_t> IssueCertificate(const IssueRequest& request, std::string& error);

// "CN=..., O=..." of a DER certificate's subject, for listings.
std::string SubjectLine(const std::vector<uint8_t>& der);

}  // namespace softkey
