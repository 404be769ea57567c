/*
 * Converts byte strings to lowercase hex, and to and from unwrapped Base64 using OpenSSL's block
 * coder.
 */
#include "outside/softkey/codec.h"

#include <openssl/evp.h>

namespace softkey {

std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string ToBase64(const std::vector<uint8_t>& data) {
  // EVP_EncodeBlock writes four characters per started three bytes plus a NUL. The resize drops
  // the NUL; e.g. 5 bytes allocate 9 and keep 8.
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(data.size()));
  text.resize(n);
  return text;
}

std::optional<std::vector<uint8_t>> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> data(text.size() / 4 * 3);
  int n =
      EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut: "QQ==" decodes to 3 bytes and
  // keeps 1.
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  data.resize(static_cast<size_t>(n) - padding);
  return data;
}

}  // namespace softkey
