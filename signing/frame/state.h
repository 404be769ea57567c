#pragma once
// The library's process-wide state. Set up before the first export runs and torn down when the
// library is unloaded. No lock: the library's callers run one operation at a time.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secret.h"
#include "signing/sablin.h"

namespace sablin {

// The open connection to a USB key that SM2SignInit keeps for the signing exports.
struct SkfSession {
  void* library = nullptr;      // loaded device library
  void* device = nullptr;
  void* application = nullptr;
  void* container = nullptr;
  bool signKey = false;         // the signing key pair of the container
};

struct LibraryState {
  int32_t lastErrorCode = 0;
  int32_t certChooseType = 1;
  std::string signAlgorithm = "SHA1RSA";
  std::string symmetricAlgorithm = "DES3CBC";
  std::string keyConfigPath;
  std::string attachedSignSource;
  std::string attachedSignSourceFilePath;
  platform::SecretString cachedPin;
  std::string cachedPinCert;
  SkfSession skfSession;
  std::string selectedSeal;
  CertInfoRecord sealSignerRecord{};
};

LibraryState& State();

// Records a failure. Successes never clear the code.
void SetLastError(int32_t code);

// The key configuration path for a Windows directory and a bitness; empty without a directory.
std::string BuildKeyConfigPath(const std::string* windowsDirectory, int osBits);

// Test hook: rebuild the key configuration path from the current system probes.
void RebuildKeyConfigPath();

// Test hook: back to the state right after loading.
void ResetStateForTest();

// A text argument of an export: null counts as empty.
inline std::string_view Arg(const char* text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace sablin
