/*
 * Converts between the SM2 code's fixed 32-byte values and the DER of GM/T 0009's SM2Signature and
 * SM2Cipher. Encoding fills an OpenSSL template value through big numbers and octet strings, then
 * serializes it with EncodeDer. Decoding goes through DecodeExact and copies each INTEGER
 * right-aligned into a 32-byte array. Every failure gives an empty vector or nothing, never a
 * partial value.
 */
#include "signing/gm/asn1/sm2_der.h"

#include <openssl/bn.h>

#include <algorithm>

#include "signing/gm/asn1/gm_asn1.h"

namespace gm {
namespace {

// A non-negative INTEGER of at most 32 bytes, right-aligned.
bool ReadInteger(const ASN1_INTEGER* integer, Sm2Value& out) {
  // A negative INTEGER carries a different string type, so the type test is what rejects it.
  if (!integer || ASN1_STRING_type(integer) != V_ASN1_INTEGER) return false;  // negative
  const int size = ASN1_STRING_length(integer);
  if (size < 0 || static_cast<size_t>(size) > out.size()) return false;
  // Zeroed first so a short value is right-aligned: a 3-byte INTEGER 01 02 03 ends up after 29
  // zero bytes.
  out.fill(0);
  std::copy_n(ASN1_STRING_get0_data(integer), size, out.end() - size);
  return true;
}

bool SetInteger(ASN1_INTEGER* integer, std::span<const uint8_t> bytes) {
  // Going through a BIGNUM makes the INTEGER minimal and positive, whatever leading zeros the
  // bytes carry.
  platform::OpensslPtr<BIGNUM, BN_free> b(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  return b && BN_to_ASN1_INTEGER(b.get(), integer);
}

// Decodes the whole of `der` and insists that it is the DER form, which is what encoding the
// value again gives back.
template <class T>
Asn1Ptr<T> DecodeExact(std::span<const uint8_t> der) {
  Asn1Ptr<T> value = DecodeDer<T>(der);
  if (!value) return nullptr;
  const auto again = EncodeDer(*value);
  // Comparing the re-encoding with the input rejects any non-DER form that decoding accepts, such
  // as a long-form length where the short form fits, so each accepted value has exactly one byte
  // form.
  if (!again || !std::equal(again->begin(), again->end(), der.begin(), der.end())) return nullptr;
  return value;
}

}  // namespace

std::vector<uint8_t> EncodeSm2Signature(std::span<const uint8_t> r, std::span<const uint8_t> s) {
  Asn1Ptr<SM2Signature> value(SM2Signature_new());
  if (!value || !SetInteger(value->R, r) || !SetInteger(value->S, s)) return {};
  return EncodeDer(*value).value_or(std::vector<uint8_t>());
}

std::optional<Sm2SignatureValue> DecodeSm2Signature(std::span<const uint8_t> der) {
  const Asn1Ptr<SM2Signature> value = DecodeExact<SM2Signature>(der);
  Sm2SignatureValue out;
  if (!value || !ReadInteger(value->R, out.r) || !ReadInteger(value->S, out.s)) return std::nullopt;
  return out;
}

std::vector<uint8_t> EncodeSm2Cipher(const Sm2CipherRecord& record) {
  Asn1Ptr<SM2Cipher> value(SM2Cipher_new());
  const std::span<const uint8_t> c1(record.c1);
  // c1 is 04 ‖ x1 ‖ y1, so bytes 1 to 32 are x1 and bytes 33 to 64 are y1; the format byte is not
  // encoded.
  if (!value || !SetInteger(value->XCoordinate, c1.subspan(1, 32)) ||
      !SetInteger(value->YCoordinate, c1.subspan(33, 32)) ||
      !ASN1_OCTET_STRING_set(value->HASH, record.c3.data(), static_cast<int>(record.c3.size())) ||
      !ASN1_OCTET_STRING_set(value->CipherText, record.c2.data(), static_cast<int>(record.c2.size()))) {
    return {};
  }
  return EncodeDer(*value).value_or(std::vector<uint8_t>());
}

std::optional<Sm2CipherValue> DecodeSm2Cipher(std::span<const uint8_t> der) {
  const Asn1Ptr<SM2Cipher> value = DecodeExact<SM2Cipher>(der);
  Sm2CipherValue out;
  if (!value || !ReadInteger(value->XCoordinate, out.x) || !ReadInteger(value->YCoordinate, out.y) ||
      ASN1_STRING_length(value->HASH) != static_cast<int>(out.hash.size())) {
    return std::nullopt;
  }
  std::copy_n(ASN1_STRING_get0_data(value->HASH), out.hash.size(), out.hash.begin());
  const unsigned char* text = ASN1_STRING_get0_data(value->CipherText);
  out.cipherText.assign(text, text + ASN1_STRING_length(value->CipherText));
  return out;
}

}  // namespace gm
