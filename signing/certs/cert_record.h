#pragma once
// Filling the certificate record, and reading its fields within their widths.
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/certstore/cert_store.h"
#include "platform/text.h"
#include "signing/sablin.h"

namespace sablin::certs {

enum class [[nodiscard]] FillResult{
    Filled,
    NotACertificate,  // the bytes are not one DER certificate
    TooLarge,         // its Base64 does not fit the record's 4,095 characters
};

// The standard fill: the whole record zeroed, then usage, algorithm, subject CN, serial number
// (content octets as encoded, upper-case hex), e-mail, issuer CN, Base64 of the DER, validity in
// local time and the provider name. Texts longer than 255 bytes are cut on a character boundary;
// a certificate is never cut. On failure the record is left as it was.
FillResult FillCertInfoRecord(std::span<const uint8_t> der, std::string_view cspName, CertInfoRecord& record);

// The same for a store certificate, with the provider name of its key-provider property.
FillResult FillCertInfoRecord(const platform::StoreEntry& entry, CertInfoRecord& record);

// The provider name of a store certificate's key; empty when it has none.
std::string GetCspName(const platform::StoreEntry& entry);

// A text field of a record: up to its NUL, never past its width.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Writes a text into a zeroed field, cut to the field's width less its NUL on a character boundary.
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  std::string_view cut = platform::CutGbk(text, N - 1);
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = '\0';
}

// True when the record holds no certificate.
inline bool HasCertificate(const CertInfoRecord& record) { return record.certificate[0] != '\0'; }

}  // namespace sablin::certs
