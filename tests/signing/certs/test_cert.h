#pragma once
// Certificates built in the test with exactly the fields a case needs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testcerts {

struct NameItem {
  std::string oid;
  int type;  // ASN.1 string type (V_ASN1_UTF8STRING, ...); the value is taken as raw bytes
  std::string value;
  bool sameRdn = false;  // joins the previous item's relative distinguished name
};

struct Spec {
  std::vector<NameItem> subject = {{"2.5.4.3", 12, "Test"}};
  std::vector<NameItem> issuer = {{"2.5.4.3", 12, "Test CA"}};
  uint64_t serial = 1;
  long version = 2;
  std::string notBefore = "20200301000000Z";
  std::string notAfter = "20300301000000Z";
  // Extensions as OID and the raw bytes of their value.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> extensions;
};

std::vector<uint8_t> Make(const Spec& spec);

// The key-usage extension value with the given bits bytes (a BIT STRING with no unused bits).
std::pair<std::string, std::vector<uint8_t>> KeyUsage(std::vector<uint8_t> bits);

}  // namespace testcerts
