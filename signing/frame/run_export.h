#pragma once
// How every export ends: its code recorded as the last error, and an allocation that fails inside
// it turned into -10101002 rather than crossing the C interface.
#include <cstdint>
#include <new>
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

// Runs an export's body, which returns its code.
template <typename Body>
int RunExport(Body&& body) {
  int32_t code;
  try {
    code = body();
  } catch (const std::bad_alloc&) {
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
