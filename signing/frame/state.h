#pragma once
// The library's process-wide state. Set up before the first export runs and torn down when the
// library is unloaded. Touched only under the library lock, which the export frame holds for the
// whole of every export (signing/frame/run_export.h).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/secret.h"
#include "signing/sablin.h"

namespace sablin::skf {
class KeyConnection;
// Closes a connection (signing/skf/key_search.cpp), so that the state holds one without its type.
struct CloseKeyConnection {
  void operator()(KeyConnection* connection) const;
};
}  // namespace sablin::skf

namespace sablin {

// The open connection to a USB key that SM2SignInit keeps for the signing exports: its device
// library, device, application and container, and the pair of the container it signs with.
struct SkfSession {
  std::unique_ptr<skf::KeyConnection, skf::CloseKeyConnection> connection;  // null when none is open
};

struct PinCache {
  platform::SecretString pin;
  std::string certificate;  // Base64, as in the certificate record
};

struct LibraryState {
  int32_t lastErrorCode = 0;
  int32_t certChooseType = 1;
  std::string signAlgorithm = "SHA1RSA";
  std::string symmetricAlgorithm = "DES3CBC";
  std::string keyConfigPath;
  std::string attachedSignSource;
  std::string attachedSignSourceFilePath;
  // The PIN cache, one per caller that the service serves (platform/ui/served_caller.h), and one
  // for direct callers (the empty key): the PIN last accepted and the certificate it was for.
  std::map<std::optional<std::string>, PinCache> pinCaches;
  std::set<std::string> lockedKeys;  // certificates (Base64) whose key reported no retry left
  SkfSession skfSession;
  std::string selectedSeal;
  CertInfoRecord sealSignerRecord{};
};

LibraryState& State();

// The library lock, held while this object lives: one recursive lock for the whole process, so
// that a thread that holds it may take it again (an export that calls another).
class LibraryLock {
 public:
  LibraryLock();
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

// Test hook: how many threads are waiting for the library lock now.
int LibraryLockWaitersForTest();

// Records a failure. Successes never clear the code.
void SetLastError(int32_t code);

// Test hook: rebuild the key configuration path from the current system probes.
void RebuildKeyConfigPath();

// Test hook: back to the state right after loading.
void ResetStateForTest();

// A text argument of an export: null counts as empty.
inline std::string_view Arg(const char* text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace sablin
