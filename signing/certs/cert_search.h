#pragma once
// The certificate search of SetCert and SetCertEx over the user's "MY" and "ADDRESSBOOK" stores.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signing/sablin.h"

namespace sablin::certs {

enum class AlgorithmFilter { Any, Rsa, Sm2 };

struct CertSearch {
  int usage = 0;  // 0 any, 1 encryption, 2 signing (then "ADDRESSBOOK" is not searched)
  AlgorithmFilter algorithm = AlgorithmFilter::Any;
  bool subjectMatchesCnInMy = false;  // SetCert: the subject filter may name the CN of a "MY" certificate
  // Text filters, ANSI; an empty one passes every certificate.
  std::string subject;  // the subject's DN text
  std::string serial;   // hexadecimal, either case
  std::string email;
  std::string issuers;      // issuer DN texts separated by ";"
  std::string certificate;  // Base64 of the DER
};

// Usage texts: "EC" or "DC" 1, "SC" or "VS" 2, anything else 0. Algorithm texts: "SM2", "RSA", any.
int UsageFromText(std::string_view usage);
AlgorithmFilter AlgorithmFromText(std::string_view algorithm);

struct SearchResult {
  int32_t error = 0;                       // err::kOpenStore when a store does not open
  std::vector<CertInfoRecord> candidates;  // "MY" first, each in store order; one record per certificate
};

// Runs the search. A certificate passes when it passes every filter; a certificate that appears
// in both stores is listed once, as the "MY" copy; one whose Base64 does not fit the record is
// passed over.
SearchResult RunSearch(const CertSearch& search);

}  // namespace sablin::certs
