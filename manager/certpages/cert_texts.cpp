/*
 * Reads one item out of a CP936 certificate name and maps the kind and store numbers to their
 * CP936 names. The search walks the text a whole character at a time, so a key never matches
 * across the two bytes of a Chinese character.
 */
#include "manager/certpages/cert_texts.h"

#include "platform/text.h"

namespace ketravo {
namespace {

// Where `key` first starts at a character of `text` (never inside a double-byte character).
size_t FindAtCharacter(std::string_view text, std::string_view key) {
  // The bound keeps each compare inside the text; a key longer than the text finds nothing.
  for (size_t i = 0; i + key.size() <= text.size();) {
    if (text.compare(i, key.size(), key) == 0) return i;
    auto lead = static_cast<unsigned char>(text[i]);
    // A byte from 0x81 to 0xFE begins a two-byte character and is stepped over with its trail
    // byte, unless it is the last byte. For "中CN=" the key is tried at 0 and then at 2, where it
    // matches.
    i += lead >= 0x81 && lead <= 0xFE && i + 1 < text.size() ? 2 : 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string GetDNItem(std::string_view text, std::string_view key) {
  // An empty key would match at 0; it gives an empty result instead.
  if (key.empty()) return {};
  size_t at = FindAtCharacter(text, key);
  if (at == std::string_view::npos) return {};
  // For "CN=Li,O=X" and key "CN=", at is 0, rest is "Li,O=X" and the cut before "," gives "Li";
  // with no comma left, npos keeps the rest to the end.
  std::string_view rest = text.substr(at + key.size());
  return std::string(rest.substr(0, FindAtCharacter(rest, ",")));
}

std::string GetCertKindName(int kind) {
  switch (kind) {
    case 1: return platform::Gbk("SM2签名证书");
    case 2: return platform::Gbk("SM2加密证书");
    case 3: return platform::Gbk("RSA签名证书");
    case 4: return platform::Gbk("RSA加密证书");
    default: return {};
  }
}

std::string StoreCertKindName(int certType) {
  switch (certType) {
    case 11: return platform::Gbk("RSA签名证书");
    case 12: return platform::Gbk("RSA加密证书");
    case 13: return platform::Gbk("RSA软证书");
    case 21: return platform::Gbk("SM2签名证书");
    case 22: return platform::Gbk("SM2加密证书");
    case 23: return platform::Gbk("SM2软证书");
    default: return {};
  }
}

std::string StoreTypeName(int storeType) {
  switch (storeType) {
    case 1: return platform::Gbk("个人证书存储区");
    case 2: return platform::Gbk("其他人证书存储区");
    default: return {};
  }
}

}  // namespace ketravo
