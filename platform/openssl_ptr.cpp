/*
 * Non-template halves of the DER helpers. Encoding through an ASN1_ITEM takes two passes: first
 * the length, then the bytes into a buffer of that size. Decoding must use up every byte given.
 */
#include "platform/openssl_ptr.h"

namespace platform {

std::vector<uint8_t> EncodeItemDer(const void* value, const ASN1_ITEM* item) {
  const auto* v = static_cast<const ASN1_VALUE*>(value);
  int length = v ? ASN1_item_i2d(v, nullptr, item) : 0;
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  // The second call writes into der and moves p; a count other than the first pass's gives an
  // empty result.
  if (ASN1_item_i2d(v, &p, item) != length) return {};
  return der;
}

ASN1_VALUE* DecodeWholeItem(std::span<const uint8_t> der, const ASN1_ITEM* item) {
  // ASN1_item_d2i takes its length as a long, so larger inputs are refused.
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), item);
  // d2i moves p past the value it decoded; stopping short of the end means trailing bytes.
  if (value && p != der.data() + der.size()) {
    ASN1_item_free(value, item);  // bytes follow the value
    return nullptr;
  }
  return value;
}

}  // namespace platform
