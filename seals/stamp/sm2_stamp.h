#pragma once
// The seal signature of an SM2 signer, in two steps around the key's signature: the TBS_Sign, then
// the SES_Signature with the key's signature over the DER of the TBS_Sign.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seals/asn1/seal_asn1.h"
#include "signing/sablin.h"

namespace seals {

// Fills a new seal signature's TBS_Sign: version 1, the seal (Base64 DER, taken as its bytes), the
// signing time `now` as UTCTime text, the first 32 bytes of the hash, no property information, the
// signer's certificate and SM2 with SM3. 0 with the DER of the TBS_Sign, or
//   -1013      the seal does not decode
//   -1014      the seal's certificate is not the signer's
//   -10101031  the hash is not Base64 of at least 32 bytes
//   -10101019  the time cannot be written as UTCTime (from 2050 on)
[[nodiscard]] int32_t PrepareSm2Stamp(std::string_view sealBase64, const CertInfoRecord& signer,
                                      std::string_view hashBase64, int64_t now, gm::Asn1Ptr<SES_Signature>& signature,
                                      std::vector<uint8_t>& toSignDer);

// Puts the key's signature (Base64 DER SM2Signature) into the seal signature: 0 and its Base64 DER,
// or -10101019.
[[nodiscard]] int32_t FinishSm2Stamp(SES_Signature& signature, std::string_view signatureBase64, std::string& out);

}  // namespace seals
