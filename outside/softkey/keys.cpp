/*
 * Converts OpenSSL private keys to and from PEM text. PrivateKeyPem gives an empty string when the
 * BIO or the write fails. PrivateKeyFromPem drops a parsed key whose algorithm is not the one
 * asked for.
 */
#include "outside/softkey/keys.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

namespace softkey {

std::string PrivateKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_secmem());
  std::string pem;
  if (bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return pem;
}

KeyPtr PrivateKeyFromPem(std::string_view pem, const char* type) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (key && !EVP_PKEY_is_a(key.get(), type)) key.reset();
  return key;
}

}  // namespace softkey
