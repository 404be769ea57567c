#include "outside/softkey/keys.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

namespace softkey {

std::string PrivateKeyPem(EVP_PKEY* key) {
  platform::BioPtr bio(BIO_new(BIO_s_secmem()));
  std::string pem;
  if (bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  return pem;
}

KeyPtr PrivateKeyFromPem(std::string_view pem, const char* type) {
  platform::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (key && !EVP_PKEY_is_a(key.get(), type)) key.reset();
  return key;
}

}  // namespace softkey
