#include "signing/frame/state.h"

#include <atomic>
#include <mutex>

#include "platform/ui/served_caller.h"
#include "platform/ui/ui_bridge.h"
#include "signing/keyconfig/key_config.h"

namespace sablin {
namespace {

// Never destroyed: a thread may still call an export while the process ends.
std::recursive_mutex& LibraryMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

std::atomic<int> lockWaiters{0};

}  // namespace

LibraryState& State() {
  static LibraryState state = [] {
    LibraryState s;
    s.keyConfigPath = keyconfig::CurrentConfigPath();
    return s;
  }();
  return state;
}

LibraryLock::LibraryLock() {
  if (LibraryMutex().try_lock()) return;
  ++lockWaiters;
  // The holder may be showing a dialog, which needs the GUI thread: there the wait runs it.
  if (!platform::ui::WaitOnGuiThread([] { return LibraryMutex().try_lock(); })) LibraryMutex().lock();
  --lockWaiters;
}

LibraryLock::~LibraryLock() {
  LibraryMutex().unlock();
  platform::ui::WakeGuiThreadWaiting();
}

int LibraryLockWaitersForTest() { return lockWaiters.load(); }

void SetLastError(int32_t code) {
  if (code == 0) return;
  State().lastErrorCode = code;
  platform::NoteErrorSet();
}

void RebuildKeyConfigPath() { State().keyConfigPath = keyconfig::CurrentConfigPath(); }

void ResetStateForTest() {
  LibraryState& s = State();
  s.lastErrorCode = 0;
  s.certChooseType = 1;
  s.signAlgorithm = "SHA1RSA";
  s.symmetricAlgorithm = "DES3CBC";
  s.attachedSignSource.clear();
  s.attachedSignSourceFilePath.clear();
  s.pinCaches.clear();
  s.lockedKeys.clear();
  s.skfSession.connection.reset();
  s.selectedSeal.clear();
  s.sealSignerRecord = CertInfoRecord{};
  RebuildKeyConfigPath();
}

// Set the state up when the library is loaded, so that no export sees it half-built.
__attribute__((constructor)) static void InitializeOnLoad() { State(); }

}  // namespace sablin
