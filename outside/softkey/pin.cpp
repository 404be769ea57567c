/*
 * Makes and checks salted PIN hashes. MakePin draws a random salt, fixes the iteration count and
 * fills a Pin with the hash. PinMatches rehashes a candidate with the stored salt and count, then
 * compares the two hashes.
 */
#include "outside/softkey/pin.h"

#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "outside/softkey/codec.h"

namespace softkey {
namespace {

constexpr uint32_t kIterations = 10000;
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;

// The salt fed to PBKDF2 is the hex text itself, not the bytes it encodes, so a 16-byte salt
// enters as 32 characters; the raw hash is wiped after hex encoding.
bool HashPin(std::string_view pin, const std::string& saltHex, uint32_t iterations, std::string& hashHex) {
  uint8_t hash[kHashSize];
  bool ok = PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()),
                              reinterpret_cast<const unsigned char*>(saltHex.data()), static_cast<int>(saltHex.size()),
                              static_cast<int>(iterations), EVP_sha256(), sizeof hash, hash) == 1;
  if (ok) hashHex = ToHex(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return ok;
}

}  // namespace

bool MakePin(std::string_view pin, uint32_t maxRetries, Pin& out) {
  uint8_t salt[kSaltSize];
  if (RAND_bytes(salt, sizeof salt) != 1) return false;
  Pin made;
  made.salt = ToHex(salt, sizeof salt);
  made.iterations = kIterations;
  made.maxRetries = made.retriesLeft = maxRetries;
  if (!HashPin(pin, made.salt, made.iterations, made.hash)) return false;
  // out is assigned only on success, so a failure leaves the caller's Pin untouched.
  out = made;
  return true;
}

bool PinMatches(const Pin& stored, std::string_view pin) {
  std::string hash;
  if (stored.iterations == 0 || !HashPin(pin, stored.salt, stored.iterations, hash)) return false;
  return hash.size() == stored.hash.size() && CRYPTO_memcmp(hash.data(), stored.hash.data(), hash.size()) == 0;
}

}  // namespace softkey
