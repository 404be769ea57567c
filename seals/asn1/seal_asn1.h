#pragma once
// The GM/T 0031 seal types as this system's seal providers write them, on OpenSSL's ASN.1 template
// engine: `certList` is one OCTET STRING holding one certificate, `extDatas` is tagged [1] EXPLICIT,
// and `critical` is an optional BOOLEAN without a default, so that a seal re-encodes to its bytes
// whether it writes FALSE or leaves it out. Each type has its item (T_it) and d2i_T, i2d_T, T_new
// and T_free; DecodeDer and EncodeDer of gm_asn1.h serve them through their items.
//
// BIT STRINGs hold whole bytes: write them with SetBitStringBytes (OpenSSL's setter alone lets the
// encoder drop trailing zero bytes) and read them as their content bytes with BitStringBytes.
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/safestack.h>

#include <cstdint>
#include <span>

#include "signing/gm/asn1/gm_asn1.h"

// SES_Header ::= SEQUENCE { ID IA5String, version INTEGER, Vid IA5String }
struct SES_Header {
  ASN1_IA5STRING* ID;
  ASN1_INTEGER* version;
  ASN1_IA5STRING* Vid;
};
DECLARE_ASN1_FUNCTIONS(SES_Header)

// SES_ESPropertyInfo ::= SEQUENCE { type INTEGER, name UTF8String, certList OCTET STRING,
//   createDate UTCTime, validStart UTCTime, validEnd UTCTime }
struct SES_ESPropertyInfo {
  ASN1_INTEGER* type;
  ASN1_UTF8STRING* name;
  ASN1_OCTET_STRING* certList;  // the DER of the one certificate that may stamp with the seal
  ASN1_UTCTIME* createDate;
  ASN1_UTCTIME* validStart;
  ASN1_UTCTIME* validEnd;
};
DECLARE_ASN1_FUNCTIONS(SES_ESPropertyInfo)

// SES_ESPictrueInfo ::= SEQUENCE { type IA5String, data OCTET STRING, width INTEGER, height INTEGER }
struct SES_ESPictrueInfo {
  ASN1_IA5STRING* type;
  ASN1_OCTET_STRING* data;  // the picture's image file
  ASN1_INTEGER* width;
  ASN1_INTEGER* height;
};
DECLARE_ASN1_FUNCTIONS(SES_ESPictrueInfo)

// ExtData ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN OPTIONAL, extnValue OCTET STRING }
struct ExtData {
  ASN1_OBJECT* extnID;
  ASN1_BOOLEAN critical;  // -1 when absent
  ASN1_OCTET_STRING* extnValue;
};
DECLARE_ASN1_FUNCTIONS(ExtData)
DEFINE_STACK_OF(ExtData)

// SES_SealInfo ::= SEQUENCE { header SES_Header, esID IA5String, property SES_ESPropertyInfo,
//   picture SES_ESPictrueInfo, extDatas [1] EXPLICIT SEQUENCE OF ExtData OPTIONAL }
struct SES_SealInfo {
  SES_Header* header;
  ASN1_IA5STRING* esID;
  SES_ESPropertyInfo* property;
  SES_ESPictrueInfo* picture;
  STACK_OF(ExtData) * extDatas;
};
DECLARE_ASN1_FUNCTIONS(SES_SealInfo)

// SES_SignInfo ::= SEQUENCE { cert OCTET STRING, signatureAlgorithm OBJECT IDENTIFIER, signData BIT STRING }
struct SES_SignInfo {
  ASN1_OCTET_STRING* cert;
  ASN1_OBJECT* signatureAlgorithm;
  ASN1_BIT_STRING* signData;
};
DECLARE_ASN1_FUNCTIONS(SES_SignInfo)

// SESeal ::= SEQUENCE { esealInfo SES_SealInfo, signInfo SES_SignInfo }
struct SESeal {
  SES_SealInfo* esealInfo;
  SES_SignInfo* signInfo;
};
DECLARE_ASN1_FUNCTIONS(SESeal)

// TBS_Sign ::= SEQUENCE { version INTEGER, seal SESeal, timeInfo BIT STRING, dataHash BIT STRING,
//   propertyInfo IA5String, cert OCTET STRING, signatureAlgorithm OBJECT IDENTIFIER }
struct TBS_Sign {
  ASN1_INTEGER* version;
  SESeal* seal;
  ASN1_BIT_STRING* timeInfo;  // the signing time's UTCTime text, YYMMDDHHMMSSZ
  ASN1_BIT_STRING* dataHash;  // the stamped data's 32-byte hash
  ASN1_IA5STRING* propertyInfo;
  ASN1_OCTET_STRING* cert;  // the signer's DER certificate
  ASN1_OBJECT* signatureAlgorithm;
};
DECLARE_ASN1_FUNCTIONS(TBS_Sign)

// SES_Signature ::= SEQUENCE { toSign TBS_Sign, signature BIT STRING }
struct SES_Signature {
  TBS_Sign* toSign;
  ASN1_BIT_STRING* signature;  // the DER SM2Signature over the DER of toSign
};
DECLARE_ASN1_FUNCTIONS(SES_Signature)

namespace gm {

#define SEAL_ASN1_ITEM(T)                                       \
  template <>                                                   \
  struct Asn1Item<T> {                                          \
    static const ASN1_ITEM* Get() { return ASN1_ITEM_rptr(T); } \
  };
SEAL_ASN1_ITEM(SES_Header)
SEAL_ASN1_ITEM(SES_ESPropertyInfo)
SEAL_ASN1_ITEM(SES_ESPictrueInfo)
SEAL_ASN1_ITEM(ExtData)
SEAL_ASN1_ITEM(SES_SealInfo)
SEAL_ASN1_ITEM(SES_SignInfo)
SEAL_ASN1_ITEM(SESeal)
SEAL_ASN1_ITEM(TBS_Sign)
SEAL_ASN1_ITEM(SES_Signature)
#undef SEAL_ASN1_ITEM

}  // namespace gm

namespace seals {

// The object identifier of the SM2 signature with SM3 that seal signatures declare.
inline constexpr char kOidSm2WithSm3[] = "1.2.156.10197.1.501";

// Sets a BIT STRING to whole bytes, none of them dropped: 0 unused bits, every byte encoded.
[[nodiscard]] bool SetBitStringBytes(ASN1_BIT_STRING* bits, std::span<const uint8_t> bytes);

// The content bytes of a string type (a BIT STRING's too, whatever its unused bits).
std::span<const uint8_t> StringBytes(const ASN1_STRING* string);

}  // namespace seals
