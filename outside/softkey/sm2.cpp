/*
 * Bridges the GM/T 0016 blob layouts and OpenSSL's SM2. Public keys and signatures are copied into
 * the low 32 bytes of 64-byte fields. Cipher blobs are rewritten as a DER SEQUENCE by a small
 * hand-written encoder, so OpenSSL can decrypt them.
 */
#include "outside/softkey/sm2.h"

#include <cstddef>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/ec.h>

namespace softkey {
namespace {

// Uses the short-form DER length below 128; otherwise writes 0x80 plus the byte count, then the
// length big-endian, e.g. 300 becomes 82 01 2C.
void AppendLength(std::vector<uint8_t>& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t bytes[sizeof(size_t)];
  size_t n = 0;
  for (size_t v = length; v; v >>= 8) bytes[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n) out.push_back(bytes[--n]);
}

void AppendTagged(std::vector<uint8_t>& out, uint8_t tag, const uint8_t* data, size_t size) {
  out.push_back(tag);
  AppendLength(out, size);
  out.insert(out.end(), data, data + size);
}

// A non-negative big-endian magnitude as a minimal DER INTEGER.
void AppendInteger(std::vector<uint8_t>& out, const uint8_t* magnitude, size_t size) {
  while (size > 0 && magnitude[0] == 0) ++magnitude, --size;
  std::vector<uint8_t> body;
  // After leading zero bytes are dropped, a zero value keeps one 00 byte, and a magnitude with its
  // high bit set gets a 00 prefix so the INTEGER stays non-negative: a 64-byte field holding a
  // 32-byte value starting 9A encodes as 02 21 00 9A...
  if (size == 0 || magnitude[0] & 0x80) body.push_back(0);
  body.insert(body.end(), magnitude, magnitude + size);
  AppendTagged(out, 0x02, body.data(), body.size());
}

}  // namespace

KeyPtr GenerateSm2Key() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

bool PublicKeyBlob(EVP_PKEY* key, skfapi::ECCPUBLICKEYBLOB& blob) {
  uint8_t point[65];
  size_t length = 0;
  // Expects the 65-byte uncompressed point 04 || X || Y; any other encoding or length is refused.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
      length != 65 || point[0] != 0x04) {
    return false;
  }
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  std::memcpy(blob.XCoordinate + 32, point + 1, 32);
  std::memcpy(blob.YCoordinate + 32, point + 33, 32);
  return true;
}

bool SignDigest(EVP_PKEY* key, const uint8_t* digest, skfapi::ECCSIGNATUREBLOB& signature) {
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t length = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &length, digest, 32) != 1) {
    return false;
  }
  // OpenSSL returns a DER ECDSA-Sig-Value; it is decoded so that r and s can be placed as fixed
  // 32-byte big-endian values.
  std::vector<uint8_t> der(length);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &length, digest, 32) != 1) return false;
  const unsigned char* p = der.data();
  platform::OpensslPtr<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
  if (!sig) return false;
  std::memset(&signature, 0, sizeof signature);
  return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature.r + 32, 32) == 32 &&
         BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature.s + 32, 32) == 32;
}

std::vector<uint8_t> CipherBlobToDer(const skfapi::ECCCIPHERBLOB& blob, size_t cipherLength) {
  std::vector<uint8_t> body;
  AppendInteger(body, blob.XCoordinate, sizeof blob.XCoordinate);
  AppendInteger(body, blob.YCoordinate, sizeof blob.YCoordinate);
  AppendTagged(body, 0x04, blob.HASH, sizeof blob.HASH);
  // Reads cipherLength bytes starting at the Cipher field, so the blob's storage must extend that
  // far.
  const uint8_t* cipher = reinterpret_cast<const uint8_t*>(&blob) + offsetof(skfapi::ECCCIPHERBLOB, Cipher);
  AppendTagged(body, 0x04, cipher, cipherLength);
  std::vector<uint8_t> der;
  AppendTagged(der, 0x30, body.data(), body.size());
  return der;
}

bool DecryptBlob(EVP_PKEY* key, const skfapi::ECCCIPHERBLOB& blob, size_t cipherLength, std::vector<uint8_t>& plain) {
  // As in SignDigest, the first decrypt call only sizes the output buffer; the second writes the
  // plaintext and its real length.
  std::vector<uint8_t> der = CipherBlobToDer(blob, cipherLength);
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t length = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &length, der.data(), der.size()) != 1) {
    return false;
  }
  plain.resize(length);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, der.data(), der.size()) != 1) return false;
  plain.resize(length);
  return true;
}

}  // namespace softkey
