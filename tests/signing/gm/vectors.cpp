/*
 * Parses the known-answer files described in vectors.h into VectorCase records and converts
 * between hexadecimal text and bytes. ReadVectors scans line by line, tracking the current section
 * and whether a case is open. ReadSection filters that result. VectorCase's accessors throw, with
 * the case's location, on a missing key or bad hex.
 */
#include "tests/signing/gm/vectors.h"

#include <fstream>
#include <stdexcept>

namespace gmtest {

namespace {

std::string Trim(const std::string& s) {
  // Strips spaces, tabs and carriage returns, so files with CRLF line ends parse the same, and an
  // all-blank line becomes empty.
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const std::string& VectorCase::Text(const std::string& key) const {
  auto it = fields.find(key);
  if (it == fields.end()) throw std::runtime_error(Where() + ": no " + key);
  return it->second;
}

std::vector<uint8_t> VectorCase::Bytes(const std::string& key) const { return FromHex(Text(key)); }

std::string VectorCase::Where() const { return "[" + section + "] case at line " + std::to_string(line); }

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    // Spaces may sit anywhere, even between the two digits of a byte, so "a b 01" gives 0xab,
    // 0x01.
    if (c == ' ') continue;
    const int v = Nibble(c);
    if (v < 0) throw std::runtime_error("not hexadecimal: " + hex);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A leftover digit means an odd count, as in "abc".
  if (high >= 0) throw std::runtime_error("odd number of hex digits: " + hex);
  return out;
}

std::string ToHex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::vector<VectorCase> ReadVectors(const std::string& name) {
  const std::string path = std::string(KETRAVO_SOURCE_DIR) + "/tests/signing/gm/data/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<VectorCase> cases;
  std::string section;
  bool open = false;
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    const std::string line = Trim(raw);
    // A blank line closes the current case. A comment line does not, so a # line inside a case
    // keeps its fields together.
    if (line.empty()) {
      open = false;
      continue;
    }
    if (line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      open = false;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw std::runtime_error(path + ":" + std::to_string(number) + ": no '='");
    if (!open) {
      // The first key line after a blank line or a header opens a new case, recording its section
      // and starting line. Keys before any header get the empty section.
      cases.push_back({section, number, {}});
      open = true;
    }
    // A key repeated within one case keeps its last value.
    cases.back().fields[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return cases;
}

std::vector<VectorCase> ReadSection(const std::string& name, const std::string& section) {
  std::vector<VectorCase> out;
  // The whole file is parsed first, so a malformed line anywhere throws, even outside the wanted
  // section.
  for (auto& c : ReadVectors(name)) {
    if (c.section == section) out.push_back(std::move(c));
  }
  if (out.empty()) throw std::runtime_error(name + ": no cases in [" + section + "]");
  return out;
}

}  // namespace gmtest
