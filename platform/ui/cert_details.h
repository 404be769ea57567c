#pragma once
// What the certificate viewer shows of a certificate, in UTF-8, computed without a screen.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

struct CertField {
  CertField(std::string n, std::string v, std::string l = {})
      : name(std::move(n)), value(std::move(v)), line(std::move(l)) {}

  std::string name;
  std::string value;  // in full, a part a line
  std::string line;   // on one line, for the list of fields, when the value takes more than one

  const std::string& Line() const { return line.empty() ? value : line; }
};

struct CertDetails {
  std::string issuedTo;  // the subject's common name, else its whole name
  std::string issuedBy;
  std::string validFrom;  // local time
  std::string validTo;
  // Version, serial number, signature algorithm, issuer, validity, subject, public key and its
  // parameters, each extension, SHA-1 and SHA-256 fingerprints.
  std::vector<CertField> fields;
};

// Nothing when the bytes are not one DER certificate.
std::optional<CertDetails> DescribeCertificate(std::span<const uint8_t> der);

}  // namespace platform::ui
