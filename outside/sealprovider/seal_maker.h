#pragma once
// Making a seal (DER SESeal) in the form of this system's providers, signed by its maker.
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sealprovider {

struct SealOptions {
  std::string id;                   // esID
  std::string name;                 // UTF-8
  std::vector<uint8_t> holderCert;  // certList: the one certificate that may stamp with it
  std::vector<uint8_t> makerCert;   // signInfo.cert
  EVP_PKEY* makerKey = nullptr;     // an SM2 key: signs the DER of the seal information
  std::vector<uint8_t> picture;     // an image file
  std::string pictureType = "png";
  int width = 40, height = 40;                        // millimetres
  int64_t created = 0, validStart = 0, validEnd = 0;  // seconds since 1970, before 2050
};

// Nothing, with `error` set, when a value cannot be written (a time from 2050 on) or the maker's
// key does not sign.
std::optional<std::vector<uint8_t>> MakeSeal(const SealOptions& options, std::string& error);

// The maker's SM2 signature (SM3, ID 1234567812345678) over `data`, DER; empty when it fails.
std::vector<uint8_t> Sm2Sign(EVP_PKEY* key, const std::vector<uint8_t>& data);

// A red round seal picture with the name in it, as PNG bytes (drawn with Qt off screen).
std::vector<uint8_t> DrawSealPicture(const std::string& nameUtf8);

}  // namespace sealprovider
