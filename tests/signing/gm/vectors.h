#pragma once
// Known-answer files: cases of "Key = value" lines separated by blank lines, grouped under
// "[Section]" headers; "#" starts a comment line. Values are hexadecimal unless a test says not.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gmtest {

struct VectorCase {
  std::string section;
  int line = 0;  // where the case starts, for messages
  std::map<std::string, std::string> fields;

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  const std::string& Text(const std::string& key) const;
  std::vector<uint8_t> Bytes(const std::string& key) const;
  std::string Where() const;
};

// Reads tests/signing/gm/data/<name>; throws when the file is missing or malformed.
std::vector<VectorCase> ReadVectors(const std::string& name);
// The cases of one section; throws when there are none.
std::vector<VectorCase> ReadSection(const std::string& name, const std::string& section);

std::vector<uint8_t> FromHex(const std::string& hex);
std::string ToHex(const uint8_t* bytes, size_t size);
template <class Bytes>
std::string ToHex(const Bytes& bytes) {
  return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace gmtest
