#include "signing/gm/asn1/gm_asn1.h"

// OpenSSL's ASN.1 templates, one field a line.
// clang-format off
ASN1_SEQUENCE(SM2Signature) = {
    ASN1_SIMPLE(SM2Signature, R, ASN1_INTEGER),
    ASN1_SIMPLE(SM2Signature, S, ASN1_INTEGER),
} ASN1_SEQUENCE_END(SM2Signature)
IMPLEMENT_ASN1_FUNCTIONS(SM2Signature)

ASN1_SEQUENCE(SM2Cipher) = {
    ASN1_SIMPLE(SM2Cipher, XCoordinate, ASN1_INTEGER),
    ASN1_SIMPLE(SM2Cipher, YCoordinate, ASN1_INTEGER),
    ASN1_SIMPLE(SM2Cipher, HASH, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2Cipher, CipherText, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2Cipher)
IMPLEMENT_ASN1_FUNCTIONS(SM2Cipher)

ASN1_SEQUENCE(ContentInfoData) = {
    ASN1_SIMPLE(ContentInfoData, type, ASN1_OBJECT),
    ASN1_EXP_OPT(ContentInfoData, data, ASN1_OCTET_STRING, 0),
} ASN1_SEQUENCE_END(ContentInfoData)

ASN1_SEQUENCE(SignedData) = {
    ASN1_SIMPLE(SignedData, version, ASN1_INTEGER),
    ASN1_SET_OF(SignedData, md_algs, X509_ALGOR),
    ASN1_SIMPLE(SignedData, contents, ContentInfoData),
    ASN1_IMP_SET_OF_OPT(SignedData, cert, X509, 0),
    ASN1_IMP_SET_OF_OPT(SignedData, crl, X509_CRL, 1),
    ASN1_SET_OF(SignedData, signer_info, PKCS7_SIGNER_INFO),
} ASN1_SEQUENCE_END(SignedData)
IMPLEMENT_ASN1_ALLOC_FUNCTIONS(SignedData)

ASN1_SEQUENCE(ContentInfoSignedData) = {
    ASN1_SIMPLE(ContentInfoSignedData, type, ASN1_OBJECT),
    ASN1_EXP_OPT(ContentInfoSignedData, sign, SignedData, 0),
} ASN1_SEQUENCE_END(ContentInfoSignedData)
IMPLEMENT_ASN1_FUNCTIONS(ContentInfoSignedData)

ASN1_SEQUENCE(ContentInfoEnvelopedData) = {
    ASN1_SIMPLE(ContentInfoEnvelopedData, type, ASN1_OBJECT),
    ASN1_EXP_OPT(ContentInfoEnvelopedData, enveloped, PKCS7_ENVELOPE, 0),
} ASN1_SEQUENCE_END(ContentInfoEnvelopedData)
IMPLEMENT_ASN1_FUNCTIONS(ContentInfoEnvelopedData)

ASN1_SEQUENCE(ContentInfoSignedAndEnvelopedData) = {
    ASN1_SIMPLE(ContentInfoSignedAndEnvelopedData, type, ASN1_OBJECT),
    ASN1_EXP_OPT(ContentInfoSignedAndEnvelopedData, signedAndEnveloped, PKCS7_SIGN_ENVELOPE, 0),
} ASN1_SEQUENCE_END(ContentInfoSignedAndEnvelopedData)
IMPLEMENT_ASN1_FUNCTIONS(ContentInfoSignedAndEnvelopedData)
    // clang-format on
