#pragma once
// The USB keys that the device libraries of the key configuration report, and the PIN calls on one
// of them. Each operation loads the key type's device library, connects, and closes all again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "platform/secret.h"
#include "signing/keyconfig/key_config.h"

namespace morvane {

// A certificate of a key: its DER (empty: none), its text and the certificate, parsed once.
struct KeyCertificate {
  std::vector<uint8_t> der;
  std::string text;
  std::shared_ptr<X509> cert;
  bool empty() const { return der.empty(); }
};

// A container of a key with its certificates.
struct KeyContainer {
  std::string name;
  KeyCertificate sign;
  KeyCertificate encrypt;
};

struct Key {
  sablin::keyconfig::DeviceType type;
  std::string name;         // as the device library names the device (CP936)
  std::string application;  // the application holding the containers, whose user PIN is the key's PIN
  KeyContainer rsa;         // the first container with RSA certificates
  KeyContainer sm2;         // the first container with SM2 certificates
  // What tells this key from another of the same name: its type, its name and its certificates.
  std::string Identity() const;
};

struct KeyListing {
  std::vector<Key> keys;
  // What could not be listed, one CP936 line each (a library that does not load, a certificate
  // that does not decode or is too large for a record).
  std::vector<std::string> problems;
};

// Every key present, by the order of the key types in the configuration and of the devices in
// their library's list.
KeyListing ListKeys(const std::string& configPath);

// The largest certificate a record holds: its Base64 fills at most 4,095 characters.
inline constexpr size_t kMaxCertificateDer = 3069;

// The outcome of presenting a PIN to a key.
struct PinOutcome {
  enum class Kind { Accepted, Refused, Locked, Failed } kind = Kind::Failed;
  long retries = 0;    // Refused: the attempts left
  std::string reason;  // Failed: why the key could not be asked (CP936)
};

// Verifies the key's user PIN, after making sure the key is still the one listed.
PinOutcome VerifyPin(const Key& key, const platform::SecretString& pin);
// Changes it, the old PIN checked (and counted) as VerifyPin does.
PinOutcome ChangePin(const Key& key, const platform::SecretString& oldPin, const platform::SecretString& newPin);

// Whether the key is present as listed; when not, `reason` says why.
bool StillPresent(const Key& key, std::string& reason);

}  // namespace morvane
