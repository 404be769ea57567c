#pragma once
// SM3's compression of whole blocks in one of several forms: a portable one that expands the
// message words between the rounds, and, on x86-64 processors that have the instructions, forms
// that expand them four at a time in vector registers (AVX2, or AVX-512VL with its rotations) and
// rotate with BMI2. The rounds themselves are serial and the same in every form. The fastest form
// this processor runs is chosen once.
// Kept free of the standard library: the x86 forms are compiled with their own instruction sets.
#include <cstddef>
#include <cstdint>

namespace platform {
template <class Kernel>
class KernelChoice;
}  // namespace platform

namespace gm::sm3 {

// Compresses `count` 64-byte blocks into the chaining value v.
using CompressFn = void (*)(uint32_t* v, const uint8_t* blocks, size_t count);

struct Engine {
  const char* name;
  CompressFn compress;
};

void CompressPortable(uint32_t* v, const uint8_t* blocks, size_t count);
#if defined(__x86_64__)
void CompressAvx2(uint32_t* v, const uint8_t* blocks, size_t count);
void CompressAvx512(uint32_t* v, const uint8_t* blocks, size_t count);
#endif

// The forms this processor runs, fastest first (the portable one always there, last), and the
// one in use.
platform::KernelChoice<Engine>& Engines();

}  // namespace gm::sm3
