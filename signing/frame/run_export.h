#pragma once
// The export frame: every export of the library runs its body through RunExport.
//
//   int VerifyThing(const char* text) {
//     return RunExport([&] { return CheckThing(Arg(text)); });  // 0, or -1 with the code recorded
//   }
//   void MakeThing(const char* text, std::string& out) {
//     RunExport([&] {
//       std::string value;
//       int32_t code = BuildThing(Arg(text), value);
//       if (code == err::kSuccess) out = std::move(value);  // `out` only once the result is whole
//       return code;
//     });
//   }
//
// The body returns the export's code: err::kSuccess or the code to record as the last error.
// RunExport
//   - holds the library lock for the whole export. Exports may be called from any thread: callers
//     run one after another, and a dialog that waits inside an export keeps the others waiting, as
//     a single-threaded library would. The lock is recursive, so an export may call another.
//   - catches every exception, so none crosses the C interface: the export fails with -10101002
//     (an exception here means memory, a thread or another resource ran out).
//   - records a non-zero code as the last error and gives 0 or -1.
// The process's GUI thread, when it waits for the lock, runs its events meanwhile: a dialog that
// another thread's export shows needs that thread.
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "signing/frame/errors.h"
#include "signing/frame/state.h"

namespace sablin {

// Records a failure for the exports that return 0 or -1.
inline int Report(int32_t code) {
  if (code == err::kSuccess) return 0;
  SetLastError(code);
  return -1;
}

// The code an export called from inside another left behind: err::kSuccess when it returned 0,
// else the code it recorded.
[[nodiscard]] inline int32_t CodeOf(int exportResult) {
  return exportResult == 0 ? err::kSuccess : State().lastErrorCode;
}

// Runs an export's body under the library lock; 0 when it returns err::kSuccess, else -1.
template <typename Body>
int RunExport(Body&& body) {
  LibraryLock lock;
  int32_t code;
  try {
    code = body();
  } catch (...) {
    code = err::kMemory;
  }
  return Report(code);
}

// The bytes of a text argument, up to its NUL.
inline std::span<const uint8_t> TextBytes(const char* text) {
  std::string_view view = Arg(text);
  return {reinterpret_cast<const uint8_t*>(view.data()), view.size()};
}

}  // namespace sablin
