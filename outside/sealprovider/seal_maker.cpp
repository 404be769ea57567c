/*
 * Builds a DER SESeal from SealOptions in a fixed order. It fills the seal information, checks the
 * three times, encodes that information to DER and signs those bytes with the maker's SM2 key over
 * SM3. Only then does it fill signInfo with the algorithm, the maker's certificate and the
 * signature, and encode the whole seal. The signature covers the information exactly as encoded
 * before signing, so nothing in esealInfo may change after Sm2Sign. Every failing step returns
 * nothing, with a short `error`.
 */
#include "outside/sealprovider/seal_maker.h"

#include <climits>
#include <memory>

#include "seals/asn1/seal_asn1.h"

namespace sealprovider {
namespace {

bool SetString(ASN1_STRING* s, const std::string& text) {
  return ASN1_STRING_set(s, text.data(), static_cast<int>(text.size())) == 1;
}

bool SetBytes(ASN1_STRING* s, const std::vector<uint8_t>& bytes) {
  // ASN1_STRING_set takes an int length, so byte strings longer than INT_MAX are refused before
  // the call. It returns 1 on success.
  return bytes.size() <= INT_MAX && ASN1_STRING_set(s, bytes.data(), static_cast<int>(bytes.size())) == 1;
}

// A UTCTime: nothing from 2050 on.
bool SetTime(ASN1_UTCTIME* t, int64_t seconds) {
  // Negative seconds are refused as well as the upper bound. ASN1_UTCTIME_set returns null when it
  // cannot set the time.
  return seconds >= 0 && seconds < 2524608000 && ASN1_UTCTIME_set(t, static_cast<time_t>(seconds)) != nullptr;
}

}  // namespace

std::vector<uint8_t> Sm2Sign(EVP_PKEY* key, const std::vector<uint8_t>& data) {
  static const char kId[] = "1234567812345678";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  // The 16-byte ID is set on a key context that is then attached to ctx, so EVP_DigestSignInit
  // works with that context and its ID. A failure here returns an empty signature, which MakeSeal
  // reports as a key that does not sign.
  if (!ctx || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kId, 16) <= 0) return {};
  EVP_MD_CTX_set_pkey_ctx(ctx.get(), pctx.get());
  size_t size = 0;
  // The first EVP_DigestSign, with a null output, only asks for the largest signature size. The
  // second signs, and resize trims to the length actually written, because a DER signature's
  // length varies.
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sm3(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, data.data(), data.size()) != 1) {
    return {};
  }
  std::vector<uint8_t> signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, data.data(), data.size()) != 1) return {};
  signature.resize(size);
  return signature;
}

std::optional<std::vector<uint8_t>> MakeSeal(const SealOptions& o, std::string& error) {
  gm::Asn1Ptr<SESeal> seal(SESeal_new());
  if (!seal) {
    error = "out of memory";
    return std::nullopt;
  }
  SES_SealInfo* info = seal->esealInfo;
  SES_ESPropertyInfo* property = info->property;
  SES_ESPictrueInfo* picture = info->picture;
  if (!SetString(info->header->ID, "ES") || !ASN1_INTEGER_set(info->header->version, 4) ||
      !SetString(info->header->Vid, "Ketravo") || !SetString(info->esID, o.id) ||
      !ASN1_INTEGER_set(property->type, 1) || !SetString(property->name, o.name) ||
      !SetBytes(property->certList, o.holderCert) || !SetString(picture->type, o.pictureType) ||
      !SetBytes(picture->data, o.picture) || !ASN1_INTEGER_set(picture->width, o.width) ||
      !ASN1_INTEGER_set(picture->height, o.height)) {
    error = "cannot fill the seal";
    return std::nullopt;
  }
  if (!SetTime(property->createDate, o.created) || !SetTime(property->validStart, o.validStart) ||
      !SetTime(property->validEnd, o.validEnd)) {
    error = "seal dates must lie between 1970 and 2049";
    return std::nullopt;
  }
  // A failed encoding leaves content empty, so it ends in the same "does not sign" error as a
  // failed signature.
  std::optional<std::vector<uint8_t>> content = gm::EncodeDer(*info);
  std::vector<uint8_t> signature = content ? Sm2Sign(o.makerKey, *content) : std::vector<uint8_t>();
  if (signature.empty()) {
    error = "the maker's key does not sign (an SM2 key is needed)";
    return std::nullopt;
  }
  SES_SignInfo* sign = seal->signInfo;
  // The object that SESeal_new put there is freed before being replaced. A flag of 1 makes
  // OBJ_txt2obj accept only the dotted numeric form.
  ASN1_OBJECT_free(sign->signatureAlgorithm);
  sign->signatureAlgorithm = OBJ_txt2obj(seals::kOidSm2WithSm3, 1);
  if (!sign->signatureAlgorithm || !SetBytes(sign->cert, o.makerCert) ||
      !seals::SetBitStringBytes(sign->signData, signature)) {
    error = "cannot fill the seal's signature";
    return std::nullopt;
  }
  // The whole seal is encoded only after signInfo is complete. A null result keeps the error set
  // here.
  std::optional<std::vector<uint8_t>> der = gm::EncodeDer(*seal);
  if (!der) error = "cannot encode the seal";
  return der;
}

}  // namespace sealprovider
