/*
 * Instantiates OpenSSL's template descriptions of the seal structures declared in the header,
 * together with their DER decode, encode, new and free functions, and adds two helpers for the
 * byte content of strings. Each ASN1_SEQUENCE lists its fields in the order the encoder writes and
 * the decoder expects them, so reordering a line changes the encoding. The nested types
 * (SES_SealInfo in SESeal, in TBS_Sign, in SES_Signature) are reached through their items, so
 * OpenSSL's free of the outer object frees the whole tree.
 */
#include "seals/asn1/seal_asn1.h"

#include <climits>

// OpenSSL's ASN.1 templates, one field a line.
// clang-format off
ASN1_SEQUENCE(SES_Header) = {
    ASN1_SIMPLE(SES_Header, ID, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_Header, version, ASN1_INTEGER),
    ASN1_SIMPLE(SES_Header, Vid, ASN1_IA5STRING),
} ASN1_SEQUENCE_END(SES_Header)
IMPLEMENT_ASN1_FUNCTIONS(SES_Header)

ASN1_SEQUENCE(SES_ESPropertyInfo) = {
    ASN1_SIMPLE(SES_ESPropertyInfo, type, ASN1_INTEGER),
    ASN1_SIMPLE(SES_ESPropertyInfo, name, ASN1_UTF8STRING),
    ASN1_SIMPLE(SES_ESPropertyInfo, certList, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SES_ESPropertyInfo, createDate, ASN1_UTCTIME),
    ASN1_SIMPLE(SES_ESPropertyInfo, validStart, ASN1_UTCTIME),
    ASN1_SIMPLE(SES_ESPropertyInfo, validEnd, ASN1_UTCTIME),
} ASN1_SEQUENCE_END(SES_ESPropertyInfo)
IMPLEMENT_ASN1_FUNCTIONS(SES_ESPropertyInfo)

ASN1_SEQUENCE(SES_ESPictrueInfo) = {
    ASN1_SIMPLE(SES_ESPictrueInfo, type, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_ESPictrueInfo, data, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SES_ESPictrueInfo, width, ASN1_INTEGER),
    ASN1_SIMPLE(SES_ESPictrueInfo, height, ASN1_INTEGER),
} ASN1_SEQUENCE_END(SES_ESPictrueInfo)
IMPLEMENT_ASN1_FUNCTIONS(SES_ESPictrueInfo)

ASN1_SEQUENCE(ExtData) = {
    ASN1_SIMPLE(ExtData, extnID, ASN1_OBJECT),
    ASN1_OPT(ExtData, critical, ASN1_BOOLEAN),
    ASN1_SIMPLE(ExtData, extnValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(ExtData)
IMPLEMENT_ASN1_FUNCTIONS(ExtData)

ASN1_SEQUENCE(SES_SealInfo) = {
    ASN1_SIMPLE(SES_SealInfo, header, SES_Header),
    ASN1_SIMPLE(SES_SealInfo, esID, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_SealInfo, property, SES_ESPropertyInfo),
    ASN1_SIMPLE(SES_SealInfo, picture, SES_ESPictrueInfo),
    ASN1_EXP_SEQUENCE_OF_OPT(SES_SealInfo, extDatas, ExtData, 1),
} ASN1_SEQUENCE_END(SES_SealInfo)
IMPLEMENT_ASN1_FUNCTIONS(SES_SealInfo)

ASN1_SEQUENCE(SES_SignInfo) = {
    ASN1_SIMPLE(SES_SignInfo, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SES_SignInfo, signatureAlgorithm, ASN1_OBJECT),
    ASN1_SIMPLE(SES_SignInfo, signData, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(SES_SignInfo)
IMPLEMENT_ASN1_FUNCTIONS(SES_SignInfo)

ASN1_SEQUENCE(SESeal) = {
    ASN1_SIMPLE(SESeal, esealInfo, SES_SealInfo),
    ASN1_SIMPLE(SESeal, signInfo, SES_SignInfo),
} ASN1_SEQUENCE_END(SESeal)
IMPLEMENT_ASN1_FUNCTIONS(SESeal)

ASN1_SEQUENCE(TBS_Sign) = {
    ASN1_SIMPLE(TBS_Sign, version, ASN1_INTEGER),
    ASN1_SIMPLE(TBS_Sign, seal, SESeal),
    ASN1_SIMPLE(TBS_Sign, timeInfo, ASN1_BIT_STRING),
    ASN1_SIMPLE(TBS_Sign, dataHash, ASN1_BIT_STRING),
    ASN1_SIMPLE(TBS_Sign, propertyInfo, ASN1_IA5STRING),
    ASN1_SIMPLE(TBS_Sign, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(TBS_Sign, signatureAlgorithm, ASN1_OBJECT),
} ASN1_SEQUENCE_END(TBS_Sign)
IMPLEMENT_ASN1_FUNCTIONS(TBS_Sign)

ASN1_SEQUENCE(SES_Signature) = {
    ASN1_SIMPLE(SES_Signature, toSign, TBS_Sign),
    ASN1_SIMPLE(SES_Signature, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(SES_Signature)
IMPLEMENT_ASN1_FUNCTIONS(SES_Signature)
    // clang-format on

    namespace seals {
  bool SetBitStringBytes(ASN1_BIT_STRING * bits, std::span<const uint8_t> bytes) {
    // OpenSSL string lengths are int, so larger spans are refused before the cast below.
    if (!bits || bytes.size() > INT_MAX) return false;
    // The const_cast only fits the setter's signature; OpenSSL copies the bytes into the string's
    // own buffer.
    if (!ASN1_BIT_STRING_set(bits, const_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()))) return false;
    // With the bits-left flag the encoder takes the unused-bit count from the flags (0 here) instead
    // of trimming trailing zero bits and bytes as it would for a list of named bits.
    bits->flags = (bits->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
    return true;
  }

  // The span points into the string's buffer and is valid only while the string is unchanged and
  // alive.
  std::span<const uint8_t> StringBytes(const ASN1_STRING* string) {
    // A null string and an empty one both give an empty span, so callers need no separate null
    // check.
    if (!string || ASN1_STRING_length(string) <= 0) return {};
    return {ASN1_STRING_get0_data(string), static_cast<size_t>(ASN1_STRING_length(string))};
  }

}  // namespace seals
