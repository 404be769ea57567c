#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Fills `out` with `size` bytes from OpenSSL's generator; false when it cannot.
bool RandomBytes(uint8_t* out, size_t size);

// Test hook: make RandomBytes fail until switched off again.
void SetRandomFailureForTest(bool fail);

}  // namespace platform
