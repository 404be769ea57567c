/*
 * Fills buffers from OpenSSL's generator in pieces of at most INT_MAX bytes, since RAND_bytes
 * takes an int count; a process-wide atomic flag lets tests force every call to fail.
 */
#include "platform/random.h"

#include <openssl/rand.h>
#include <atomic>
#include <climits>

namespace platform {
namespace {
std::atomic<bool> failForTest{false};
}

bool RandomBytes(uint8_t* out, size_t size) {
  if (failForTest.load()) return false;
  while (size > 0) {
    int chunk = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

void SetRandomFailureForTest(bool fail) { failForTest.store(fail); }

}  // namespace platform
