#pragma once
// SM4's block function over many blocks in one of several forms: a portable one with tables that
// merge the S-box with the linear transform, and, on x86-64 processors that have the
// instructions, AVX2 forms that run sixteen blocks side by side and compute the S-box with AES-NI
// or GFNI (in constant time). The fastest one this processor runs is chosen once.
// Kept free of the standard library: the x86 forms are compiled with their own instruction sets.
#include <cstddef>
#include <cstdint>

namespace platform {
template <class Kernel>
class KernelChoice;
}  // namespace platform

namespace gm::sm4 {

// Encrypts `count` blocks from `in` to `out` with 32 round keys; with the keys in reverse order
// it decrypts. `out` may be `in`.
using CryptBlocksFn = void (*)(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count);

struct Engine {
  const char* name;
  CryptBlocksFn crypt;
};

void ExpandKey(const uint8_t* key, uint32_t* roundKeys);
void CryptBlocksPortable(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count);
#if defined(__x86_64__)
void CryptBlocksAesniAvx2(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count);
void CryptBlocksGfniAvx2(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count);
#endif

// The forms this processor runs, fastest first (the portable one always there, last), and the
// one in use.
platform::KernelChoice<Engine>& Engines();

}  // namespace gm::sm4
