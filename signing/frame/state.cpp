#include "signing/frame/state.h"

#include <atomic>
#include <mutex>

#include "platform/system.h"

namespace sablin {
namespace {

// Never destroyed: a thread may still call an export while the process ends.
std::recursive_mutex& LibraryMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

std::atomic<int> lockWaiters{0};

std::string CurrentKeyConfigPath() {
  auto dir = platform::WindowsDirectory();
  return BuildKeyConfigPath(dir ? &*dir : nullptr, platform::OsBits());
}

}  // namespace

LibraryState& State() {
  static LibraryState state = [] {
    LibraryState s;
    s.keyConfigPath = CurrentKeyConfigPath();
    return s;
  }();
  return state;
}

LibraryLock::LibraryLock() {
  if (LibraryMutex().try_lock()) return;
  ++lockWaiters;
  LibraryMutex().lock();
  --lockWaiters;
}

LibraryLock::~LibraryLock() { LibraryMutex().unlock(); }

int LibraryLockWaitersForTest() { return lockWaiters.load(); }

void SetLastError(int32_t code) {
  if (code != 0) State().lastErrorCode = code;
}

std::string BuildKeyConfigPath(const std::string* windowsDirectory, int osBits) {
  if (!windowsDirectory || windowsDirectory->empty()) return {};
  const char* folder = osBits == 32 ? "/System32/" : "/SysWOW64/";
  return *windowsDirectory + folder + "QUVOKeyConfig.xml";
}

void RebuildKeyConfigPath() { State().keyConfigPath = CurrentKeyConfigPath(); }

void ResetStateForTest() {
  LibraryState& s = State();
  s.lastErrorCode = 0;
  s.certChooseType = 1;
  s.signAlgorithm = "SHA1RSA";
  s.symmetricAlgorithm = "DES3CBC";
  s.attachedSignSource.clear();
  s.attachedSignSourceFilePath.clear();
  s.cachedPin.Clear();
  s.cachedPinCert.clear();
  s.lockedKeys.clear();
  s.skfSession.connection.reset();
  s.selectedSeal.clear();
  s.sealSignerRecord = CertInfoRecord{};
  RebuildKeyConfigPath();
}

// Set the state up when the library is loaded, so that no export sees it half-built.
__attribute__((constructor)) static void InitializeOnLoad() { State(); }

}  // namespace sablin
