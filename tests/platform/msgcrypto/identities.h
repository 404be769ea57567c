#pragma once
// Keys and self-signed certificates made once per test run with the openssl command line, and
// small helpers for the interoperability cases.
#include <filesystem>
#include <string>

#include "platform/msgcrypto/openssl.h"
#include "platform/msgcrypto/result.h"

namespace msgtest {

using platform::msgcrypto::Bytes;

struct Identity {
  std::filesystem::path keyPem, certPem, pubPem;
  platform::X509Ptr cert;
  platform::EvpPkeyPtr key;
};

// "alice", "bob" (RSA 2048), "carol" (RSA 1024), "ec" (P-256): made on first use.
const Identity& Get(const std::string& name);

// A scratch folder for the whole run.
const std::filesystem::path& Scratch();

std::string ToString(const Bytes& bytes);
Bytes ToBytes(const std::string& text);
std::string Hex(const Bytes& bytes);
Bytes FromHex(const std::string& hex);

// Writes `bytes` to a fresh scratch file and returns its path.
std::filesystem::path Save(const std::string& name, const Bytes& bytes);
Bytes Load(const std::filesystem::path& path);

// Runs an openssl command line (stdout captured, stderr dropped); the exit code and output.
struct Run {
  int exitCode;
  std::string output;
};
Run Openssl(const std::string& arguments);

}  // namespace msgtest
