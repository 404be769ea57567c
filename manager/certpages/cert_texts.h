#pragma once
// The certificate pages' texts of a certificate, in CP936.
#include <string>
#include <string_view>

namespace ketravo {

// The value of the first `key` item ("CN=", "OU=") of a name text: what follows the first
// occurrence of `key`, cut before the next ","; empty when `key` does not occur. A plain search
// along the characters of the text, so "XCN=" holds "CN=" too; nothing is trimmed.
std::string GetDNItem(std::string_view text, std::string_view key);

// The USB-key page's kind of a certificate: 1 SM2 signing, 2 SM2 encryption, 3 RSA signing, 4 RSA
// encryption; empty for any other.
std::string GetCertKindName(int kind);

// The store page's texts of a store certificate's kind (11-13, 21-23) and store type (1, 2);
// empty for any other.
std::string StoreCertKindName(int certType);
std::string StoreTypeName(int storeType);

}  // namespace ketravo
