#pragma once
// Steps that the RSA signature and envelope exports share: the algorithm settings, the signer
// lookup in "MY", certificates given as Base64, the recipients' keys, the signer record, and the
// codes that failures of the message layer become.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/certstore/cert_store.h"
#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/enveloped_data.h"
#include "platform/msgcrypto/result.h"
#include "platform/openssl_ptr.h"
#include "signing/certs/cert_input.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/sablin.h"

namespace sablin::rsa {

using platform::msgcrypto::Bytes;
using platform::msgcrypto::ByteView;
using platform::msgcrypto::ContentCipher;
using platform::msgcrypto::DigestAlgorithm;
using platform::msgcrypto::Failure;

// The digest that SignAlgorithm names, by exact text: "MD5RSA", "MD2RSA", anything else SHA-1.
DigestAlgorithm SignDigest();
// The content cipher that SymmetricAlgorithm names, by exact text: "DESCBC", anything else 3DES.
ContentCipher SymmetricCipher();

// How the signing exports pass their filter to SetCert.
enum class FilterKind { Subject, Serial };

// The certificate that signs: the "MY" twin of the record's certificate, which carries the link to
// its key (AcquirePrivateKey).
struct Signer {
  std::optional<platform::CertStore> store;
  const platform::StoreEntry* entry = nullptr;
  X509* cert() const { return entry->cert.get(); }
};

// LookupSignerCertificate: with a non-empty filter the record is zeroed and refilled by SetCert
// ("SC", the filter as subject or serial filter); its certificate must then be set (else
// -10101018) and be a certificate (-10101009); "MY" must open (-10101010) and hold the same
// certificate, or failing that the first one with its public key (else -10101018). A null record
// gives -10101001.
[[nodiscard]] int32_t LookupSignerCertificate(std::string_view filter, FilterKind kind, CertInfoRecord* record,
                                              Signer& signer);

using certs::DecodeCertificate;
using certs::OpenMyStore;

// The recipients of an envelope that have a private key in `store`.
platform::msgcrypto::RecipientLookup RecipientsIn(const platform::CertStore& store);

// After a verification: the record zeroed and filled with the signer's certificate (no provider
// name). -10101020 when the record cannot hold the certificate; the record is then untouched.
[[nodiscard]] int32_t FillSignerRecord(X509* signer, CertInfoRecord* record);

// The code for a failure of the message layer: no memory -10101002, no attached content
// -10101003, a file that could not be read -10101025, anything else the operation's own code.
[[nodiscard]] int32_t CodeFor(Failure failure, int32_t operationCode);

// Content handed out as text: refused when it holds a NUL, which would cut it (-10101036).
[[nodiscard]] int32_t ContentAsText(const Bytes& content, std::string& text);

}  // namespace sablin::rsa
