/*
 * Makes test keys and self-signed certificates with the openssl command line, keeps them in a
 * temporary folder shared by the whole run, and loads each into OpenSSL objects. Get generates an
 * identity on first request through Make and caches it by name. Make runs two commands and then
 * parses the PEM files they leave. Save, Load and Scratch use the same folder as the keys. The
 * byte, hex and command helpers serve the interoperability tests.
 */
#include "tests/platform/msgcrypto/identities.h"

#include <map>
#include <memory>
#include <stdexcept>

#include <openssl/pem.h>

#include "tests/support/support.h"

namespace msgtest {
namespace {

using testsupport::ShellQuote;

// A function-local static, so the folder is created on first use and lasts for the program; every
// key path and every Save lands in it.
testsupport::TempDir& Dir() {
  static testsupport::TempDir dir;
  return dir;
}

Identity Make(const std::string& name) {
  // Only "ec" and "carol" are special, so any other name, not just "alice" and "bob", yields a
  // fresh RSA 2048 identity rather than an error.
  std::string keySpec = name == "ec"      ? "-newkey ec -pkeyopt ec_paramgen_curve:P-256"
                        : name == "carol" ? "-newkey rsa:1024"
                                          : "-newkey rsa:2048";
  Identity id;
  id.keyPem = Dir() / (name + ".key.pem");
  id.certPem = Dir() / (name + ".cert.pem");
  id.pubPem = Dir() / (name + ".pub.pem");
  // -nodes leaves the private key unencrypted, which lets PEM_read_PrivateKey below load it with
  // no passphrase callback.
  Run made = Openssl("req -x509 " + keySpec + " -nodes -days 30 -subj " + ShellQuote("/CN=" + name) + " -keyout " +
                     ShellQuote(id.keyPem.string()) + " -out " + ShellQuote(id.certPem.string()));
  // req writes only the key and the certificate, so the public key file is derived from the key in
  // a second step.
  Run pub = Openssl("pkey -in " + ShellQuote(id.keyPem.string()) + " -pubout -out " + ShellQuote(id.pubPem.string()));
  if (made.exitCode != 0 || pub.exitCode != 0) throw std::runtime_error("openssl cannot make " + name);
  // Each FILE is closed by fclose when Make returns or throws.
  std::unique_ptr<FILE, int (*)(FILE*)> cert(std::fopen(id.certPem.c_str(), "r"), std::fclose);
  std::unique_ptr<FILE, int (*)(FILE*)> key(std::fopen(id.keyPem.c_str(), "r"), std::fclose);
  id.cert.reset(PEM_read_X509(cert.get(), nullptr, nullptr, nullptr));
  id.key.reset(PEM_read_PrivateKey(key.get(), nullptr, nullptr, nullptr));
  if (!id.cert || !id.key) throw std::runtime_error("cannot load " + name);
  return id;
}

}  // namespace

const Identity& Get(const std::string& name) {
  // std::map nodes never move, so the references Get returns stay valid as more identities are
  // added.
  static std::map<std::string, Identity> made;
  auto it = made.find(name);
  // Make runs before emplace, so if it throws nothing is cached and a later call tries again.
  if (it == made.end()) it = made.emplace(name, Make(name)).first;
  return it->second;
}

const std::filesystem::path& Scratch() { return Dir().path(); }

std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    // High nibble first: 0xAB gives "ab".
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // Reads whole pairs only, so an odd trailing digit is dropped: "abc" gives {0xab}.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::filesystem::path Save(const std::string& name, const Bytes& bytes) {
  std::filesystem::path path = Dir() / name;
  // The path depends only on the name, so saving under a name already used replaces that file's
  // content.
  testsupport::WriteFile(path, ToString(bytes));
  return path;
}

Bytes Load(const std::filesystem::path& path) { return ToBytes(testsupport::ReadFile(path)); }

Run Openssl(const std::string& arguments) {
  // stderr goes to /dev/null, so output holds only what openssl prints on stdout, which callers
  // parse directly.
  testsupport::CommandResult r = testsupport::RunCommand("openssl " + arguments + " 2>/dev/null");
  return {r.exitCode, r.output};
}

}  // namespace msgtest
