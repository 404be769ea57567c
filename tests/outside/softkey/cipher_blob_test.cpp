// The software key turns a cipher blob back into exactly the DER that OpenSSL wrote.
#include <gtest/gtest.h>

#include "outside/softkey/sm2.h"
#include "tests/outside/softkey/sm2_cipher_der.h"

TEST(CipherBlob, BackToOpenSslsDerAndDecrypts) {
  softkey::KeyPtr key = softkey::GenerateSm2Key();
  ASSERT_TRUE(key);
  // Enough runs that coordinates with a leading zero byte and with the high bit set both occur.
  for (int run = 0; run < 64; ++run) {
    uint8_t secret[16];
    for (int i = 0; i < 16; ++i) secret[i] = static_cast<uint8_t>(run * 16 + i);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, nullptr, &length, secret, sizeof secret), 1);
    std::string der(length, '\0');
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, reinterpret_cast<uint8_t*>(der.data()), &length, secret, sizeof secret), 1);
    der.resize(length);
    EVP_PKEY_CTX_free(ctx);

    auto blob = sm2test::DerToCipherBlob(der);
    ASSERT_TRUE(blob) << run;
    const auto& cipher = *reinterpret_cast<const skfapi::ECCCIPHERBLOB*>(blob->data());
    std::vector<uint8_t> again = softkey::CipherBlobToDer(cipher, 16);
    EXPECT_EQ(std::string(again.begin(), again.end()), der) << run;
    std::vector<uint8_t> plain;
    ASSERT_TRUE(softkey::DecryptBlob(key.get(), cipher, 16, plain));
    EXPECT_EQ(plain, std::vector<uint8_t>(secret, secret + 16));
  }
}
