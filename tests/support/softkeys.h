#pragma once
// Software USB keys for tests: the keys of tests/fixtures/make_softkeys.sh, made once by the build
// and copied fresh for each test, and the call log that libsoftkey.so writes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The user PINs of the applications of SoftKey-A and SoftKey-B.
inline constexpr const char* kPinA = "12345678";
inline constexpr const char* kPinB = "87654321";

std::string SoftKeyTool();
std::string SoftKeyLibrary();
// A build of libsoftkey.so that lacks `function` (see outside/softkey/CMakeLists.txt).
std::string SoftKeyLibraryWithout(const std::string& function);

struct SoftKeys {
  std::filesystem::path root;
  std::filesystem::path home() const { return root / "softkey"; }   // SOFTKEY_HOME
  std::filesystem::path windir() const { return root / "windir"; }  // KETRAVO_WINDIR
  std::filesystem::path config() const { return root / "windir/SysWOW64/QUVOKeyConfig.xml"; }
  std::filesystem::path dataHome() const { return root / "home"; }  // KETRAVO_HOME: "MY" holds the six
  // The key type's provider name ("cspname").
  static constexpr const char* kProvider = "Ketravo SoftKey CSP v1.0";

  // Points SOFTKEY_HOME, KETRAVO_HOME and KETRAVO_WINDIR at these keys.
  void Use() const;
  // "A-sign", "B-encrypt", "A-rsa-sign", ...: the DER certificate, its Base64, its public key's PEM file.
  std::string Der(const std::string& name) const;
  std::string Base64(const std::string& name) const;
  std::filesystem::path PublicKeyPem(const std::string& name) const { return root / "certs" / (name + ".pub.pem"); }

  // Runs the softkey tool on these keys; its exit code.
  int Tool(const std::string& arguments) const;
  // Switches the call log on, empty.
  void StartCallLog() const;
  // Adds a rule to the forced results ("SKF_VerifyPIN 0x0A000001 2").
  void Force(const std::string& rule) const;
};

// Verifies a device's signature blob over a 32-byte digest with `openssl pkeyutl -verify` (no ZA:
// the digest is the value signed) and the public key in `publicKeyPem`; files go to `workDir`.
struct CommandResult;
CommandResult VerifyDigestSignature(const uint8_t* r64, const uint8_t* s64, const uint8_t* digest32,
                                    const std::filesystem::path& publicKeyPem, const std::filesystem::path& workDir);

// A fresh copy of the fixture keys in `dir`.
SoftKeys CopySoftKeys(const std::filesystem::path& dir);

// One line of the call log.
struct LoggedCall {
  std::string function;                       // "SKF_OpenContainer", or "load" / "unload"
  std::map<std::string, std::string> fields;  // "app", "name", "rc", "open", ...
  std::string operator[](const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  }
  uint32_t rc() const;
};
std::vector<LoggedCall> ReadCallLog(const SoftKeys& keys);
// The same from a call log file of any of our stand-ins (outside/testcontrols).
std::vector<LoggedCall> ReadCallLog(const std::filesystem::path& file);

// The calls of one function, in order.
std::vector<LoggedCall> CallsOf(const std::vector<LoggedCall>& log, const std::string& function);

// What is wrong with a log of complete operations, or empty: a handle refused as unknown (closed
// twice or used after close), a close that dropped handles still open under it (wrong order), a
// handle or a load left over at the end. With `oneLoadStays`, the last load may stay with its
// handles open (an open signing connection).
std::string CloseProblems(const std::vector<LoggedCall>& log, bool oneLoadStays = false);

}  // namespace testsupport
