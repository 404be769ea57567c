#pragma once
// The object identifiers of the SM2 messages, as dotted text, and the conversions between that
// text and OpenSSL's objects (numeric form only: no names).
#include <openssl/objects.h>

#include <string>
#include <string_view>

#include "platform/openssl_ptr.h"

namespace gm {

namespace oid {
// GM/T 0010 content types.
inline constexpr std::string_view kData = "1.2.156.10197.6.1.4.2.1";
inline constexpr std::string_view kSignedData = "1.2.156.10197.6.1.4.2.2";
inline constexpr std::string_view kEnvelopedData = "1.2.156.10197.6.1.4.2.3";
inline constexpr std::string_view kSignedAndEnvelopedData = "1.2.156.10197.6.1.4.2.4";
// The content type written for the encrypted content inside the envelopes.
inline constexpr std::string_view kEncryptedData = "1.2.156.10197.6.1.4.2.5";
// Algorithms (each written with NULL parameters).
inline constexpr std::string_view kSm3 = "1.2.156.10197.1.401";
inline constexpr std::string_view kSm2Sign = "1.2.156.10197.1.301.1";
inline constexpr std::string_view kSm2Encrypt = "1.2.156.10197.1.301.3";
inline constexpr std::string_view kSm4 = "1.2.156.10197.1.104";
// A certificate's signature algorithm: marks an SM2 certificate.
inline constexpr std::string_view kSm3WithSm2 = "1.2.156.10197.1.501";
}  // namespace oid

using ObjectPtr = platform::OpensslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Null unless the text is a dotted identifier.
ObjectPtr ObjectFromText(std::string_view dotted);
// The dotted text; empty for a null or empty object.
std::string ObjectToText(const ASN1_OBJECT* object);

}  // namespace gm
